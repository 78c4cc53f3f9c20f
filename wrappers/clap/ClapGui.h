#pragma once

#include "wrappers/clap/ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quorvel::clap
{
// The processor's window embedded in a CLAP host's X11 window: created,
// sized, shown, hidden and destroyed as the host asks through the gui
// extension. Sizes towards the host are physical pixels; the window's own
// rules (which sizes it takes, whether it keeps its aspect) come from the
// editor's constrainer. Every call comes from the host's main thread; when
// the framework's message thread is another one, each call holds the
// message manager's lock.
class EditorWindow
{
public:
    EditorWindow(juce::AudioProcessor& processor, const clap_host* host);
    ~EditorWindow();

    static bool isApiSupported(const char* api, bool floating) noexcept;
    bool create(const char* api, bool floating);
    void destroy();
    bool setScale(double scale);
    bool getSize(uint32_t* width, uint32_t* height);
    bool canResize();
    bool getResizeHints(clap_gui_resize_hints* hints);
    bool adjustSize(uint32_t* width, uint32_t* height);
    bool setSize(uint32_t width, uint32_t height);
    bool setParent(const clap_window* window);
    bool show();
    bool hide();

    static const clap_plugin_gui extension;

private:
    class Holder;

    void applyScale();
    void editorChangedSize();
    void askHostForSize(bool editorAsked);

    juce::AudioProcessor& processor;
    const clap_host* host;
    const clap_host_gui* hostGui = nullptr;
    std::unique_ptr<Holder> holder;
    double hostScale = 0.0; // 0 until the host sets one

    JUCE_DECLARE_NON_COPYABLE(EditorWindow)
};
} // namespace quorvel::clap
