/* Preloaded (LD_PRELOAD) into every program of the AddressSanitizer run by
 * tools/sanitize.sh; no deliverable contains it.
 *
 * Mesa's GL libraries, the GLX vendor library (libGLX_mesa) and its driver
 * (swrast_dri.so and the other *_dri.so, which bring libglapi with them), are
 * unloaded when the last display that used GL closes. The few blocks they
 * keep for the life of the process, held only by their own globals, then read
 * as leaks to the leak checker, from a module that is no longer there to be
 * named, so no suppression can match them. A dlclose of one of these
 * libraries leaves it mapped, as it stays in any program that keeps GL open;
 * every other library is closed as before. Third-party code only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <string.h>

typedef int (*CloseFunction)(void*);

static CloseFunction nextClose(void)
{
    static CloseFunction next = NULL;
    CloseFunction f = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (f == NULL)
    {
        f = (CloseFunction) dlsym(RTLD_NEXT, "dlclose");
        __atomic_store_n(&next, f, __ATOMIC_RELEASE);
    }
    return f;
}

static int isMesaGl(const char* path)
{
    if (path == NULL)
        return 0;
    const char* slash = strrchr(path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    const size_t length = strlen(name);
    return strncmp(name, "libGLX_mesa.so", 14) == 0
           || (length > 7 && strcmp(name + length - 7, "_dri.so") == 0);
}

int dlclose(void* handle)
{
    struct link_map* map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != NULL && isMesaGl(map->l_name))
        return 0;
    return nextClose()(handle);
}
