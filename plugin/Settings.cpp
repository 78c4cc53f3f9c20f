#include "plugin/Settings.h"

#include <cstdlib>

namespace quorvel
{
namespace
{
// Function-local so that both exist from first use until process exit,
// whatever order static objects are built in.
juce::SpinLock& sharedLock()
{
    static juce::SpinLock lock;
    return lock;
}

std::weak_ptr<Settings>& sharedInstance()
{
    static std::weak_ptr<Settings> instance;
    return instance;
}
} // namespace

juce::PropertiesFile::Options Settings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Quorvel";
    o.filenameSuffix = ".settings";
    o.folderName = "Quillerwick/Quorvel";
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.processLock = nullptr;
    return o;
}

juce::File Settings::location()
{
    // The framework's own placement on Linux is a dot-folder in the home
    // folder; every deliverable must agree on the application-data folder
    // instead, so the path is built from it here.
    // The framework reads XDG_CONFIG_HOME only from user-dirs.dirs, never
    // from the environment, so the variable is honoured here (an absolute
    // path only, as the XDG rules ask).
    auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        base = juce::File(juce::String::fromUTF8(xdg));

    const auto o = options();
    return base.getChildFile(o.folderName)
        .getChildFile(o.applicationName + o.filenameSuffix);
}

Settings::Settings()
    : properties(std::make_unique<juce::PropertiesFile>(location(), options()))
{
}

Settings::~Settings() = default;

std::shared_ptr<Settings> Settings::shared()
{
    const juce::SpinLock::ScopedLockType hold(sharedLock());

    if (auto live = sharedInstance().lock())
        return live;

    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Settings> created(new Settings());
    sharedInstance() = created;
    return created;
}
} // namespace quorvel
