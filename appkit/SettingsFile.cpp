#include "appkit/SettingsFile.h"

namespace marlobendix::appkit
{
void rereadSettingsFile(juce::PropertiesFile& file)
{
    const juce::ScopedLock hold(file.getLock());
    if (file.needsToBeSaved())
        return;

    const auto path = file.getFile();
    if (!path.existsAsFile())
        return;

    // A second, read-only view of the same file: the framework reads either
    // storage format, and this view never writes anything back.
    juce::PropertiesFile::Options readOnly;
    readOnly.doNotSave = true;
    readOnly.millisecondsBeforeSaving = -1;
    juce::PropertiesFile disk(path, readOnly);
    if (!disk.isValidFile())
        return;

    // Straight into the store, not through setValue: taking over the disk's
    // contents is no change of this process's to be saved.
    auto& values = file.getAllProperties();
    values.clear();
    values.addArray(disk.getAllProperties());
}
} // namespace marlobendix::appkit
