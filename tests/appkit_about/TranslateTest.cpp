// The translation table, the language choice and placeholder filling.
#include <gtest/gtest.h>

#include "appkit/UpdateChecker.h"
#include "appkit/i18n/Translate.h"

#include <map>
#include <set>
#include <string>

using namespace marlobendix::appkit;

namespace
{
// Collects each stretch from a '{' to the next '}', braces included, so "v{version}!" yields
// "{version}". The result is a multiset: two texts compare equal when they use the same names the
// same number of times, in whatever order a language's grammar puts them.
std::multiset<std::string> placeholders(const char* text)
{
    std::multiset<std::string> out;
    const std::string s(text);
    for (size_t i = s.find('{'); i != std::string::npos; i = s.find('{', i + 1))
    {
        const auto close = s.find('}', i);
        if (close != std::string::npos)
            out.insert(s.substr(i, close - i + 1));
    }
    return out;
}

// Sets the override for one scope.
struct Language
{
    // The destructor resets the override to an empty value, not to what was there before, so these
    // scopes must not be nested: once the inner one ends, the outer language is gone too.
    explicit Language(const char* code) { languageOverride() = code; }
    ~Language() { languageOverride() = {}; }
};

// The order is that of translationTable, with English first. The first test indexes this array up
// to translationLanguageCount, so a language added to the table needs its code here at the same
// position.
const char* const codes[] = { "en", "de", "uk", "ru", "cs", "es", "fr", "it", "pl", "pt", "ro", "tr" };
} // namespace

TEST(Translations, EveryLanguageHasEveryKeyInOrderWithItsPlaceholders)
{
    for (size_t l = 0; l < translationLanguageCount; ++l)
        EXPECT_STREQ(translationTable[l].code, codes[l]);
    // English has no pairs since the lookup keys are the English texts themselves; the loop below
    // therefore starts at row 1.
    EXPECT_EQ(translationTable[0].pairs, nullptr);
    EXPECT_EQ(translationTable[0].pairCount, 0u);

    for (size_t l = 1; l < translationLanguageCount; ++l)
    {
        const auto& entry = translationTable[l];
        SCOPED_TRACE(entry.code);
        EXPECT_EQ(entry.codeLength, 2u);
        // Stops the test on a mismatch, because the loop below indexes pairs up to
        // translationKeyCount.
        ASSERT_EQ(entry.pairCount, translationKeyCount);
        const Language use(entry.code);
        for (size_t k = 0; k < translationKeyCount; ++k)
        {
            const auto& pair = entry.pairs[k];
            SCOPED_TRACE(pair.english);
            // Row 1 serves as the reference order. With it, an index such as 4 means the same text
            // in each language.
            EXPECT_STREQ(pair.english, translationTable[1].pairs[k].english);
            ASSERT_NE(pair.translated, nullptr);
            EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(pair.translated, int(std::strlen(pair.translated))));
            EXPECT_STRNE(pair.translated, pair.english);
            // Names must stay untranslated, or fillPlaceholders() would not find them; their order
            // may change.
            EXPECT_EQ(placeholders(pair.translated), placeholders(pair.english));
            EXPECT_EQ(localise(pair.english), juce::String::fromUTF8(pair.translated));
        }
        // The long note for the code-hosting service names its host in every language.
        EXPECT_TRUE(std::string(entry.pairs[4].translated).find(UpdateChecker::serviceWebHost) != std::string::npos);
    }
    EXPECT_TRUE(std::string(translationKey(4)).find(UpdateChecker::serviceWebHost) != std::string::npos);
}

TEST(Translations, TellingRowsReadAsWritten)
{
    struct Row
    {
        const char *code, *check, *upToDate, *available;
    };
    // Pins the exact wording for the languages other than English. The test above accepts a
    // differing text as long as its placeholders match, so only these rows notice a changed
    // phrase, and rewording one of the three texts in the table means changing it here too.
    const Row rows[] = {
        { "de", "Nach Updates suchen", "Aktuell", "Update verfügbar: v{version}, herunterladen" },
        { "uk", "Перевірити оновлення", "Остання версія", "Є оновлення: v{version}, завантажити" },
        { "ru", "Проверить обновления", "Последняя версия", "Есть обновление: v{version}, скачать" },
        { "cs", "Zkontrolovat aktualizace", "Aktuální", "Je dostupná aktualizace: v{version}, stáhnout" },
        { "es", "Buscar actualizaciones", "Actualizado", "Actualización disponible: v{version}, descargar" },
        { "fr", "Rechercher des mises à jour", "À jour", "Mise à jour disponible : v{version}, télécharger" },
        { "it", "Cercare aggiornamenti", "Aggiornato", "Aggiornamento disponibile: v{version}, scaricare" },
        { "pl", "Sprawdź aktualizacje", "Aktualna wersja", "Dostępna aktualizacja: v{version}, pobierz" },
        { "pt", "Procurar atualizações", "Atualizado", "Atualização disponível: v{version}, baixar" },
        { "ro", "Caută actualizări", "La zi", "Actualizare disponibilă: v{version}, descarcă" },
        { "tr", "Güncellemeleri denetle", "Güncel", "Güncelleme var: v{version}, indir" },
    };
    for (const auto& r : rows)
    {
        const Language use(r.code);
        EXPECT_EQ(localise("Check for updates"), juce::String::fromUTF8(r.check)) << r.code;
        EXPECT_EQ(localise("Up to date"), juce::String::fromUTF8(r.upToDate)) << r.code;
        EXPECT_EQ(localise("Update available: v{version}, download"), juce::String::fromUTF8(r.available)) << r.code;
    }
}

TEST(Translations, OverrideAndUnknownTexts)
{
    {
        const Language use("DE"); // taken as written: no such entry
        EXPECT_EQ(currentLanguage(), "DE");
        EXPECT_EQ(localise("Check for updates"), "Check for updates");
    }
    {
        const Language use("fr");
        EXPECT_EQ(localise("Close"), "Fermer");
        // The key must match exactly: with the added space nothing is found and the text comes
        // back as given.
        EXPECT_EQ(localise("Close "), "Close ");
        EXPECT_EQ(localise(nullptr), "");
    }
    {
        const Language use("en");
        EXPECT_EQ(localise("Close"), "Close");
    }
    EXPECT_EQ(fillPlaceholders(localise("{product} {version} ({format}). Click for updates"),
                               { { "product", "Quorvel" }, { "version", "v0.1.4" }, { "format", "VST3" } }),
              "Quorvel v0.1.4 (VST3). Click for updates");
}

//==============================================================================
struct EnvCase
{
    const char* name;
    // A name absent from the map acts as an unset variable, while one mapped to "" is set but
    // empty; both are passed over in favour of the next variable.
    std::map<std::string, std::string> env;
    const char* display;
    const char* code;
};

class LanguageChoice : public ::testing::TestWithParam<EnvCase>
{
};

TEST_P(LanguageChoice, FromTheEnvironmentInOrder)
{
    const auto& c = GetParam();
    // The lookup reads the row's map in place of the process environment, so the cases do not
    // depend on the machine they run on. The pointer it returns stays valid because c refers to
    // the stored parameter.
    const auto display = displayLanguageFromEnvironment([&](const char* n) -> const char* {
        const auto it = c.env.find(n);
        return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(display, c.display);
    // In this second stage the language part alone selects the row, so "de_CH" gives "de", and a
    // language outside the table, such as "zh-Hans", gives "en".
    EXPECT_EQ(tableLanguageFor(display), c.code);
}

// The variables are asked in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first that is
// not blank decides. "C" counts as a decision, so LANG=de_DE.UTF-8 behind LC_ALL=C still ends in
// "en". Encoding and modifier are cut: "ru_RU.UTF-8@euro" becomes "ru_RU".
INSTANTIATE_TEST_SUITE_P(
    Environments, LanguageChoice,
    ::testing::Values(
        EnvCase { "nothing_set", {}, "", "en" },
        EnvCase { "lang_only", { { "LANG", "de_DE.UTF-8" } }, "de_DE", "de" },
        EnvCase { "lang_swiss", { { "LANG", "de_CH.UTF-8" } }, "de_CH", "de" },
        EnvCase { "language_list_first_wins", { { "LANGUAGE", "uk:de" }, { "LANG", "de_DE.UTF-8" } }, "uk", "uk" },
        EnvCase { "language_beats_lc_all", { { "LANGUAGE", "pt_BR" }, { "LC_ALL", "fr_FR.UTF-8" } }, "pt_BR", "pt" },
        EnvCase { "empty_language_skipped", { { "LANGUAGE", "" }, { "LC_ALL", "es_ES.UTF-8" }, { "LANG", "de_DE" } }, "es_ES", "es" },
        EnvCase { "lc_all_beats_messages", { { "LC_ALL", "cs_CZ.UTF-8" }, { "LC_MESSAGES", "ro_RO" } }, "cs_CZ", "cs" },
        EnvCase { "messages_beats_lang", { { "LC_MESSAGES", "tr_TR.UTF-8" }, { "LANG", "it_IT.UTF-8" } }, "tr_TR", "tr" },
        EnvCase { "c_locale_is_english", { { "LC_ALL", "C" }, { "LANG", "de_DE.UTF-8" } }, "C", "en" },
        EnvCase { "modifier_dropped", { { "LANG", "ru_RU.UTF-8@euro" } }, "ru_RU", "ru" },
        EnvCase { "hyphen_form", { { "LANG", "de-AT" } }, "de-AT", "de" },
        EnvCase { "not_in_table", { { "LANG", "zh-Hans" } }, "zh-Hans", "en" },
        EnvCase { "blank_value_skipped", { { "LC_ALL", "  " }, { "LANG", "pl_PL.UTF-8" } }, "pl_PL", "pl" }),
    [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
struct FillCase
{
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> values;
    const char* expected;
};

class Placeholders : public ::testing::TestWithParam<FillCase>
{
};

TEST_P(Placeholders, Fill)
{
    const auto& c = GetParam();
    // The filler takes a list built on the stack; up to three values here.
    std::vector<PlaceholderValue> v;
    for (const auto& [n, value] : c.values)
        v.push_back({ n, juce::String::fromUTF8(value.c_str()) });
    juce::String out;
    const auto text = juce::String::fromUTF8(c.text);
    // The length of a braced list is fixed when compiling, hence one call for each size. The last
    // branch passes three values, so a row with more needs a branch of its own.
    switch (v.size())
    {
        case 0: out = fillPlaceholders(text, {}); break;
        case 1: out = fillPlaceholders(text, { v[0] }); break;
        case 2: out = fillPlaceholders(text, { v[0], v[1] }); break;
        default: out = fillPlaceholders(text, { v[0], v[1], v[2] }); break;
    }
    EXPECT_EQ(out, juce::String::fromUTF8(c.expected));
}

// Filling is a single pass, so a value "{b}" put in for {a} is not filled again. In "a{b{c}d" the
// first brace pairs with the '}' to give the unknown name "b{c"; that brace is kept, the scan
// moves on and finds {c}, giving "a{bCd".
INSTANTIATE_TEST_SUITE_P(
    Cases, Placeholders,
    ::testing::Values(
        FillCase { "replaced", "v{version}!", { { "version", "0.2.0" } }, "v0.2.0!" },
        FillCase { "unknown_stays", "{site} and {nope}", { { "site", "x.com" } }, "x.com and {nope}" },
        FillCase { "lone_brace_stays", "a { b", { { "b", "B" } }, "a { b" },
        FillCase { "no_closing_brace", "tail {version", { { "version", "1" } }, "tail {version" },
        FillCase { "empty_braces_without_empty_name", "x{}y", { { "a", "A" } }, "x{}y" },
        FillCase { "empty_braces_with_empty_name", "x{}y", { { "", "E" } }, "xEy" },
        FillCase { "nested_brace_tried_again", "a{b{c}d", { { "c", "C" } }, "a{bCd" },
        FillCase { "last_of_equal_names_wins", "{n}", { { "n", "first" }, { "n", "second" } }, "second" },
        FillCase { "names_by_length", "{ab}{a}", { { "a", "1" }, { "ab", "2" } }, "21" },
        FillCase { "utf8_kept", "Ölçü {v} ✓", { { "v", "Größe" } }, "Ölçü Größe ✓" },
        FillCase { "value_not_refilled", "{a}", { { "a", "{b}" }, { "b", "B" } }, "{b}" }),
    [](const auto& info) { return std::string(info.param.name); });
