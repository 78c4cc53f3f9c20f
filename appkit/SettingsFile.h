#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace marlobendix::appkit
{
// Brings a shared settings file up to date with what other processes wrote.
// The framework's own reload merges the disk over memory: it overwrites
// values this process has changed but not yet saved, and it keeps keys that
// another process removed. Here unsaved changes win (the copy is left as it
// is), and otherwise the copy becomes exactly what the disk holds. A file
// that is missing or unreadable leaves the copy untouched. Message thread.
void rereadSettingsFile(juce::PropertiesFile& file);
} // namespace marlobendix::appkit
