#pragma once

// The texts of the version badge and the about panel in the user's language:
// one table keyed by the English text itself, then "{name}" filling, so a
// translation can put the values where its language wants them. Every other
// text of the product is English only. Message thread.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace marlobendix::appkit
{
struct TranslationPair
{
    const char* english;
    const char* translated;
};

struct TranslationEntry
{
    const char* code; // two lower-case ASCII letters
    size_t codeLength;
    const TranslationPair* pairs; // null for English, the key language
    size_t pairCount;
};

inline constexpr size_t translationLanguageCount = 12;
inline constexpr size_t translationKeyCount = 17;

// en, de, uk, ru, cs, es, fr, it, pl, pt, ro, tr; every language but English
// lists the same keys in the same order.
extern const TranslationEntry translationTable[translationLanguageCount];

// The English key at index (table order), or "" past the end.
const char* translationKey(size_t index) noexcept;

// Empty at start; set it to force a language for the whole process.
juce::String& languageOverride();

// The override when set, exactly as written; else the system's language.
juce::String currentLanguage();

// The translation of englishText for the current language, or the English
// text when the table has none. Null counts as the empty text.
juce::String localise(const char* englishText);

struct PlaceholderValue
{
    std::string_view name; // "product", "version", ...
    juce::String value;
};

// Replaces every "{name}" whose name is given (the last of equal names wins);
// anything else stays as written.
juce::String fillPlaceholders(const juce::String& text, std::initializer_list<PlaceholderValue> values);

// The user's preferred interface language as the environment gives it: the
// first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG, the first that is
// set and not empty, without its ".codeset" and "@modifier". The framework's
// own display language is no use here: on Linux it sets the process locale.
juce::String displayLanguageFromEnvironment(const std::function<const char*(const char*)>& getEnv);

// "de-AT", "de_CH.UTF-8" and "de" give "de"; anything the table lacks gives "en".
juce::String tableLanguageFor(const juce::String& displayLanguage);
} // namespace marlobendix::appkit
