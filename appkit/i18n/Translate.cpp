/*
 * Turns the product's English interface strings into the user's language and fills named
 * placeholders in the result. The language is an override if one is set, otherwise a code worked
 * out once from the environment; each lookup then searches that language's list for the English
 * text itself, which serves as the key. An unknown language or text falls back to English.
 * Placeholders are filled after the lookup, because a text whose values are already inserted no
 * longer matches its key.
 */
#include "appkit/i18n/Translate.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace marlobendix::appkit
{
namespace
{
// The keys in table order; every language below follows it.
#define K0 "{product} {version} ({format}). Click for updates"
// Keys are matched byte for byte, so a caller's literal must equal the macro's text exactly, down
// to case and full stops. Changing a key here without changing the caller makes localise return
// the English text in every language.
#define K1 "Check for updates"
#define K2 "Automatically, once a day"
#define K3 "Asks GitHub for the latest release. Nothing is sent to us."
// K3 and K4 name GitHub outright, while K5 and K6 say the same kind of thing for a {site} filled
// in at run time. A change of meaning in one pair probably needs its counterpart checked, in all
// the lists.
#define K4 "The request goes to github.com, which sees your IP address and this product's name and version. Nothing reaches the maker, and the versions are compared here on your machine."
#define K5 "Asks {site} for the latest release."
#define K6 "The request goes to {site}, the maker's site, which sees your IP address and this product's name and version. Nothing else is sent, and the versions are compared here on your machine."
#define K7 "Like the app?"
#define K8 "Close"
#define K9 "Copy build stamp"
#define K10 "copied"
#define K11 "Checking for updates"
#define K12 "Could not check (offline?)"
#define K13 "Up to date"
// The "v" stands outside the placeholder, so the value for {version} goes in without one: "1.4.0"
// gives "v1.4.0", while "v1.4.0" would give "vv1.4.0".
#define K14 "Update available: v{version}, download"
#define K15 "Latest release: v{version}, download"
#define K16 "Download"

// translationKey numbers the keys by their position in this list, so moving a row changes which
// key an index returns. The wording addresses the reader informally (deine, dir), and new strings
// should keep to that.
const TranslationPair de[] = {
    { K0, "{product} {version} ({format}). Klicken für Updates" },
    { K1, "Nach Updates suchen" },
    { K2, "Automatisch, einmal am Tag" },
    { K3, "Fragt GitHub nach der neuesten Version. An uns wird nichts gesendet." },
    { K4, "Die Anfrage geht an github.com, das deine IP-Adresse sowie Name und Version dieses Produkts sieht. Nichts erreicht den Hersteller, und die Versionen werden hier auf deinem Rechner verglichen." },
    { K5, "Fragt {site} nach der neuesten Version." },
    { K6, "Die Anfrage geht an {site}, die Seite des Herstellers, die deine IP-Adresse sowie Name und Version dieses Produkts sieht. Sonst wird nichts gesendet, und die Versionen werden hier auf deinem Rechner verglichen." },
    { K7, "Gefällt dir die App?" },
    { K8, "Schließen" },
    { K9, "Build-Stempel kopieren" },
    { K10, "kopiert" },
    { K11, "Suche nach Updates" },
    { K12, "Prüfung nicht möglich (offline?)" },
    { K13, "Aktuell" },
    { K14, "Update verfügbar: v{version}, herunterladen" },
    { K15, "Neueste Version: v{version}, herunterladen" },
    { K16, "Herunterladen" },
};

// The literals hold non-ASCII text as plain char and localise decodes them as UTF-8, so this
// source must be saved and compiled as UTF-8. The wording uses the formal form of address.
const TranslationPair uk[] = {
    { K0, "{product} {version} ({format}). Натисніть, щоб перевірити оновлення" },
    { K1, "Перевірити оновлення" },
    { K2, "Автоматично, раз на день" },
    { K3, "Запитує в GitHub останній випуск. Нам нічого не надсилається." },
    { K4, "Запит іде до github.com, який бачить вашу IP-адресу, назву й версію цього продукту. Виробник нічого не отримує, а версії порівнюються тут, на вашому комп’ютері." },
    { K5, "Запитує в {site} останній випуск." },
    { K6, "Запит іде до {site}, сайту виробника, який бачить вашу IP-адресу, назву й версію цього продукту. Більше нічого не надсилається, а версії порівнюються тут, на вашому комп’ютері." },
    { K7, "Подобається застосунок?" },
    { K8, "Закрити" },
    { K9, "Копіювати дані збірки" },
    { K10, "скопійовано" },
    { K11, "Перевірка оновлень" },
    { K12, "Не вдалося перевірити (немає мережі?)" },
    { K13, "Остання версія" },
    { K14, "Є оновлення: v{version}, завантажити" },
    { K15, "Останній випуск: v{version}, завантажити" },
    { K16, "Завантажити" },
};

// Placeholder names stay in English inside a translation; a translated or misspelt name would
// match no value and be shown to the user with its braces.
const TranslationPair ru[] = {
    { K0, "{product} {version} ({format}). Нажмите, чтобы проверить обновления" },
    { K1, "Проверить обновления" },
    { K2, "Автоматически, раз в день" },
    { K3, "Запрашивает у GitHub последний выпуск. Нам ничего не отправляется." },
    { K4, "Запрос идёт на github.com, который видит ваш IP-адрес, название и версию этого продукта. Производитель ничего не получает, а версии сравниваются здесь, на вашем компьютере." },
    { K5, "Запрашивает у {site} последний выпуск." },
    { K6, "Запрос идёт на {site}, сайт производителя, который видит ваш IP-адрес, название и версию этого продукта. Больше ничего не отправляется, а версии сравниваются здесь, на вашем компьютере." },
    { K7, "Нравится приложение?" },
    { K8, "Закрыть" },
    { K9, "Копировать данные сборки" },
    { K10, "скопировано" },
    { K11, "Проверка обновлений" },
    { K12, "Не удалось проверить (нет сети?)" },
    { K13, "Последняя версия" },
    { K14, "Есть обновление: v{version}, скачать" },
    { K15, "Последний выпуск: v{version}, скачать" },
    { K16, "Скачать" },
};

// Uses the formal address (vaši, vám), unlike the informal German list.
const TranslationPair cs[] = {
    { K0, "{product} {version} ({format}). Kliknutím zkontrolujete aktualizace" },
    { K1, "Zkontrolovat aktualizace" },
    { K2, "Automaticky, jednou denně" },
    { K3, "Ptá se GitHubu na nejnovější vydání. Nám se nic neposílá." },
    { K4, "Požadavek jde na github.com, který vidí vaši IP adresu a název a verzi tohoto produktu. Výrobce nedostane nic a verze se porovnávají zde ve vašem počítači." },
    { K5, "Ptá se {site} na nejnovější vydání." },
    { K6, "Požadavek jde na {site}, web výrobce, který vidí vaši IP adresu a název a verzi tohoto produktu. Nic dalšího se neposílá a verze se porovnávají zde ve vašem počítači." },
    { K7, "Líbí se vám aplikace?" },
    { K8, "Zavřít" },
    { K9, "Kopírovat údaje o sestavení" },
    { K10, "zkopírováno" },
    { K11, "Kontrola aktualizací" },
    { K12, "Kontrola se nezdařila (offline?)" },
    { K13, "Aktuální" },
    { K14, "Je dostupná aktualizace: v{version}, stáhnout" },
    { K15, "Nejnovější vydání: v{version}, stáhnout" },
    { K16, "Stáhnout" },
};

// Uses the informal address (tu, te). Regional settings such as es_MX and es_ES both end up with
// this one list, since tableLanguageFor drops the region.
const TranslationPair es[] = {
    { K0, "{product} {version} ({format}). Haz clic para buscar actualizaciones" },
    { K1, "Buscar actualizaciones" },
    { K2, "Automáticamente, una vez al día" },
    { K3, "Pregunta a GitHub por la última versión. No se nos envía nada." },
    { K4, "La solicitud va a github.com, que ve tu dirección IP y el nombre y la versión de este producto. Nada llega al fabricante, y las versiones se comparan aquí, en tu equipo." },
    { K5, "Pregunta a {site} por la última versión." },
    { K6, "La solicitud va a {site}, el sitio del fabricante, que ve tu dirección IP y el nombre y la versión de este producto. No se envía nada más, y las versiones se comparan aquí, en tu equipo." },
    { K7, "¿Te gusta la app?" },
    { K8, "Cerrar" },
    { K9, "Copiar sello de compilación" },
    { K10, "copiado" },
    { K11, "Buscando actualizaciones" },
    { K12, "No se pudo comprobar (¿sin conexión?)" },
    { K13, "Actualizado" },
    { K14, "Actualización disponible: v{version}, descargar" },
    { K15, "Última versión: v{version}, descargar" },
    { K16, "Descargar" },
};

// Uses the formal address (votre, vous) and typographic apostrophes. These are free to differ from
// the English, because only the key side of a pair is compared.
const TranslationPair fr[] = {
    { K0, "{product} {version} ({format}). Cliquez pour les mises à jour" },
    { K1, "Rechercher des mises à jour" },
    { K2, "Automatiquement, une fois par jour" },
    { K3, "Demande à GitHub la dernière version. Rien ne nous est envoyé." },
    { K4, "La requête va à github.com, qui voit votre adresse IP ainsi que le nom et la version de ce produit. Rien ne parvient au fabricant, et les versions sont comparées ici, sur votre machine." },
    { K5, "Demande à {site} la dernière version." },
    { K6, "La requête va à {site}, le site du fabricant, qui voit votre adresse IP ainsi que le nom et la version de ce produit. Rien d’autre n’est envoyé, et les versions sont comparées ici, sur votre machine." },
    { K7, "Vous aimez l’app ?" },
    { K8, "Fermer" },
    { K9, "Copier le tampon de compilation" },
    { K10, "copié" },
    { K11, "Recherche de mises à jour" },
    { K12, "Vérification impossible (hors ligne ?)" },
    { K13, "À jour" },
    { K14, "Mise à jour disponible : v{version}, télécharger" },
    { K15, "Dernière version : v{version}, télécharger" },
    { K16, "Télécharger" },
};

// Uses the informal address (tuo, ti).
const TranslationPair it[] = {
    { K0, "{product} {version} ({format}). Clicca per gli aggiornamenti" },
    { K1, "Cercare aggiornamenti" },
    { K2, "Automaticamente, una volta al giorno" },
    { K3, "Chiede a GitHub l’ultima versione. A noi non viene inviato nulla." },
    { K4, "La richiesta va a github.com, che vede il tuo indirizzo IP e il nome e la versione di questo prodotto. Al produttore non arriva nulla, e le versioni vengono confrontate qui, sul tuo computer." },
    { K5, "Chiede a {site} l’ultima versione." },
    { K6, "La richiesta va a {site}, il sito del produttore, che vede il tuo indirizzo IP e il nome e la versione di questo prodotto. Nient’altro viene inviato, e le versioni vengono confrontate qui, sul tuo computer." },
    { K7, "Ti piace l’app?" },
    { K8, "Chiudi" },
    { K9, "Copia il timbro di build" },
    { K10, "copiato" },
    { K11, "Ricerca di aggiornamenti" },
    { K12, "Impossibile controllare (offline?)" },
    { K13, "Aggiornato" },
    { K14, "Aggiornamento disponibile: v{version}, scaricare" },
    { K15, "Ultima versione: v{version}, scaricare" },
    { K16, "Scarica" },
};

// Uses the informal address with a capital letter (Twój, Ci), which new strings should follow.
const TranslationPair pl[] = {
    { K0, "{product} {version} ({format}). Kliknij, aby sprawdzić aktualizacje" },
    { K1, "Sprawdź aktualizacje" },
    { K2, "Automatycznie, raz dziennie" },
    { K3, "Pyta GitHub o najnowsze wydanie. Nic nie jest wysyłane do nas." },
    { K4, "Zapytanie trafia do github.com, który widzi Twój adres IP oraz nazwę i wersję tego produktu. Nic nie trafia do producenta, a wersje są porównywane tutaj, na Twoim komputerze." },
    { K5, "Pyta {site} o najnowsze wydanie." },
    { K6, "Zapytanie trafia do {site}, strony producenta, która widzi Twój adres IP oraz nazwę i wersję tego produktu. Nic więcej nie jest wysyłane, a wersje są porównywane tutaj, na Twoim komputerze." },
    { K7, "Podoba Ci się aplikacja?" },
    { K8, "Zamknij" },
    { K9, "Kopiuj znacznik kompilacji" },
    { K10, "skopiowano" },
    { K11, "Sprawdzanie aktualizacji" },
    { K12, "Nie udało się sprawdzić (brak sieci?)" },
    { K13, "Aktualna wersja" },
    { K14, "Dostępna aktualizacja: v{version}, pobierz" },
    { K15, "Najnowsze wydanie: v{version}, pobierz" },
    { K16, "Pobierz" },
};

// Serves pt_BR and pt_PT alike, as the region is cut off before the lookup.
const TranslationPair pt[] = {
    { K0, "{product} {version} ({format}). Clique para ver atualizações" },
    { K1, "Procurar atualizações" },
    { K2, "Automaticamente, uma vez por dia" },
    { K3, "Pergunta ao GitHub pela versão mais recente. Nada é enviado para nós." },
    { K4, "O pedido vai para github.com, que vê o seu endereço IP e o nome e a versão deste produto. Nada chega ao fabricante, e as versões são comparadas aqui, no seu computador." },
    { K5, "Pergunta a {site} pela versão mais recente." },
    { K6, "O pedido vai para {site}, o site do fabricante, que vê o seu endereço IP e o nome e a versão deste produto. Nada mais é enviado, e as versões são comparadas aqui, no seu computador." },
    { K7, "Gosta do app?" },
    { K8, "Fechar" },
    { K9, "Copiar carimbo da compilação" },
    { K10, "copiado" },
    { K11, "Procurando atualizações" },
    { K12, "Não foi possível verificar (offline?)" },
    { K13, "Atualizado" },
    { K14, "Atualização disponível: v{version}, baixar" },
    { K15, "Versão mais recente: v{version}, baixar" },
    { K16, "Baixar" },
};

// Uses the informal address (ta, tău, îți).
const TranslationPair ro[] = {
    { K0, "{product} {version} ({format}). Clic pentru actualizări" },
    { K1, "Caută actualizări" },
    { K2, "Automat, o dată pe zi" },
    { K3, "Întreabă GitHub care este cea mai nouă versiune. Nouă nu ni se trimite nimic." },
    { K4, "Cererea merge la github.com, care vede adresa ta IP, precum și numele și versiunea acestui produs. Nimic nu ajunge la producător, iar versiunile sunt comparate aici, pe calculatorul tău." },
    { K5, "Întreabă {site} care este cea mai nouă versiune." },
    { K6, "Cererea merge la {site}, site-ul producătorului, care vede adresa ta IP, precum și numele și versiunea acestui produs. Nu se trimite nimic altceva, iar versiunile sunt comparate aici, pe calculatorul tău." },
    { K7, "Îți place aplicația?" },
    { K8, "Închide" },
    { K9, "Copiază ștampila build-ului" },
    { K10, "copiat" },
    { K11, "Se caută actualizări" },
    { K12, "Nu s-a putut verifica (offline?)" },
    { K13, "La zi" },
    { K14, "Actualizare disponibilă: v{version}, descarcă" },
    { K15, "Cea mai nouă versiune: v{version}, descarcă" },
    { K16, "Descarcă" },
};

// Placeholders are found by name, so a translation may move them: {site} stands mid-sentence here.
// The case endings sit on the words after it (sitesine, adresine), so the sentence holds whatever
// name is filled in.
const TranslationPair tr[] = {
    { K0, "{product} {version} ({format}). Güncellemeler için tıklayın" },
    { K1, "Güncellemeleri denetle" },
    { K2, "Otomatik olarak, günde bir kez" },
    { K3, "En son sürümü GitHub’a sorar. Bize hiçbir şey gönderilmez." },
    { K4, "İstek github.com adresine gider; bu site IP adresinizi ve bu ürünün adını ve sürümünü görür. Üreticiye hiçbir şey ulaşmaz ve sürümler burada, sizin bilgisayarınızda karşılaştırılır." },
    { K5, "En son sürümü {site} sitesine sorar." },
    { K6, "İstek, üreticinin sitesi olan {site} adresine gider; bu site IP adresinizi ve bu ürünün adını ve sürümünü görür. Başka hiçbir şey gönderilmez ve sürümler burada, sizin bilgisayarınızda karşılaştırılır." },
    { K7, "Uygulamayı beğendiniz mi?" },
    { K8, "Kapat" },
    { K9, "Derleme damgasını kopyala" },
    { K10, "kopyalandı" },
    { K11, "Güncellemeler denetleniyor" },
    { K12, "Denetlenemedi (çevrimdışı mı?)" },
    { K13, "Güncel" },
    { K14, "Güncelleme var: v{version}, indir" },
    { K15, "En son sürüm: v{version}, indir" },
    { K16, "İndir" },
};

// Expands to two initialisers, the pointer and the row count of a TranslationEntry. It needs the
// array itself: given a pointer, sizeof would yield a wrong count.
#define PAIRS(list) list, sizeof(list) / sizeof(list[0])
// Ties the German list to the declared key count, so adding a row there without raising
// translationKeyCount stops the build.
static_assert(sizeof(de) / sizeof(de[0]) == translationKeyCount);

// Result of the environment lookup, reduced to a code that the table has.
juce::String systemLanguage()
{
    // Worked out on the first call and kept for the life of the process, so later changes to the
    // environment have no effect. The initialisation of a local static is thread-safe.
    static const juce::String code = tableLanguageFor(displayLanguageFromEnvironment([](const char* n) { return std::getenv(n); }));
    return code;
}

// Lengths are compared first, so "en" and "eng" differ without their bytes being read, and memcmp
// stays within both ranges. The zero-length test keeps memcmp from being called with a null
// pointer.
bool sameBytes(const char* a, size_t an, const char* b, size_t bn) noexcept
{
    return an == bn && (an == 0 || std::memcmp(a, b, an) == 0);
}
} // namespace

// English has no pairs because its texts are the keys. Index 1 must remain a language with a full
// list, since translationKey reads the keys from there. Each code's length is written by hand and
// must agree with the literal, or sameBytes will not match it.
const TranslationEntry translationTable[translationLanguageCount] = {
    { "en", 2, nullptr, 0 },
    { "de", 2, PAIRS(de) }, { "uk", 2, PAIRS(uk) }, { "ru", 2, PAIRS(ru) }, { "cs", 2, PAIRS(cs) },
    { "es", 2, PAIRS(es) }, { "fr", 2, PAIRS(fr) }, { "it", 2, PAIRS(it) }, { "pl", 2, PAIRS(pl) },
    { "pt", 2, PAIRS(pt) }, { "ro", 2, PAIRS(ro) }, { "tr", 2, PAIRS(tr) },
};

// Takes the English side of the German list as the list of keys. An index at or past its end gives
// an empty string rather than null, so a caller can loop until it meets one.
const char* translationKey(size_t index) noexcept
{
    return index < translationTable[1].pairCount ? translationTable[1].pairs[index].english : "";
}

// Hands out the stored string itself, so a caller sets the override by assigning to the result and
// removes it by assigning an empty string. Nothing here locks it, so a write must not overlap with
// a read on another thread.
juce::String& languageOverride()
{
    // A local static exists from its first use, so the override can be set even during another
    // file's static initialisation.
    static juce::String value;
    return value;
}

// Evaluated anew at each call: a changed override applies from the next localise, while strings
// already returned keep their language.
juce::String currentLanguage()
{
    const auto& o = languageOverride();
    // The override is used as it stands, without passing through tableLanguageFor. It must be an
    // exact table code: "de" selects German, but "de_DE" matches no entry and leaves the texts in
    // English.
    return o.isNotEmpty() ? o : systemLanguage();
}

// Returns the translation with its placeholders still in place, so call fillPlaceholders on the
// result and not on the argument.
juce::String localise(const char* englishText)
{
    // Null is treated as an empty text, which matches no key and comes back as an empty string.
    const char* text = englishText != nullptr ? englishText : "";
    const size_t length = std::strlen(text);
    const juce::String language = currentLanguage();
    // The pointer refers to storage owned by language, so that local must stay alive and unchanged
    // throughout the search.
    const char* code = language.toRawUTF8();
    const size_t codeLength = language.getNumBytesAsUTF8();

    for (const auto& entry : translationTable)
    {
        if (!sameBytes(entry.code, entry.codeLength, code, codeLength))
            continue;
        // With "de" and "Close" the search stops at i = 8 and returns "Schließen". With "en" there
        // are no pairs, so it goes straight to the break and the English text is returned.
        for (size_t i = 0; i < entry.pairCount; ++i)
        {
            const auto& pair = entry.pairs[i];
            // A pair that matches but has a null translation gives an empty string, not the
            // English fallback.
            if (sameBytes(pair.english, std::strlen(pair.english), text, length))
                return pair.translated != nullptr ? juce::String::fromUTF8(pair.translated) : juce::String();
        }
        // A language has one entry, so a text missing from its list cannot turn up further on.
        break;
    }
    return juce::String::fromUTF8(text);
}

// Makes a single pass from left to right and does not scan inserted values again, so a value that
// itself contains "{version}" appears literally.
juce::String fillPlaceholders(const juce::String& text, std::initializer_list<PlaceholderValue> values)
{
    // A view into text, not a copy. Scanning bytes is sound because in UTF-8 the braces never
    // occur inside a multi-byte character.
    const std::string_view in(text.toRawUTF8(), text.getNumBytesAsUTF8());
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size())
    {
        if (in[i] != '{')
        {
            out += in[i++];
            continue;
        }
        const size_t close = in.find('}', i + 1);
        // No closing brace follows, so this one is ordinary text and the scan moves on by one
        // byte.
        if (close == std::string_view::npos)
        {
            out += in[i++];
            continue;
        }
        const std::string_view name = in.substr(i + 1, close - i - 1);
        const PlaceholderValue* match = nullptr;
        // The loop runs to the end without a break, so if a name is given twice the last value
        // wins.
        for (const auto& v : values)
            if (v.name == name)
                match = &v;
        if (match != nullptr)
        {
            out.append(match->value.toRawUTF8(), match->value.getNumBytesAsUTF8());
            // Continues after the closing brace. Unknown names take the other branch: with version
            // "1.2", "{a{version}" first yields the name "a{version", copies one brace, and ends
            // as "{a1.2".
            i = close + 1;
        }
        else
        {
            // Only the brace is copied: a later "{" inside the name gets its own try.
            out += in[i++];
        }
    }
    return juce::String::fromUTF8(out.data(), int(out.size()));
}

// Returns the first non-empty setting in the order below, without its encoding or modifier, or an
// empty string if there is none. The lookup is passed in, so it can run on values other than the
// real environment.
juce::String displayLanguageFromEnvironment(const std::function<const char*(const char*)>& getEnv)
{
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        // An empty function object counts as no variable being set; calling it would throw.
        const char* raw = getEnv ? getEnv(name) : nullptr;
        juce::String value = raw != nullptr ? juce::String::fromUTF8(raw).trim() : juce::String();
        // LANGUAGE may hold a list of preferences separated by colons, and only the first is used:
        // "de:en" gives "de".
        if (std::strcmp(name, "LANGUAGE") == 0)
            value = value.upToFirstOccurrenceOf(":", false, false).trim();
        // Blank values are skipped, but the first filled one decides even if the table lacks its
        // language: LC_ALL "C" with LANG "de_DE" ends in English.
        if (value.isEmpty())
            continue;
        // "cs_CZ.UTF-8" becomes "cs_CZ"; the region is left for tableLanguageFor to remove.
        return value.upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
    }
    return {};
}

// Reduces a locale name to its language part and accepts it only if the table has it: "pt-BR"
// gives "pt", while "zh_CN" gives "en".
juce::String tableLanguageFor(const juce::String& displayLanguage)
{
    const juce::String code = displayLanguage.trim()
                                  .upToFirstOccurrenceOf("-", false, false)
                                  .upToFirstOccurrenceOf("_", false, false)
                                  .toLowerCase();
    for (const auto& entry : translationTable)
        if (sameBytes(entry.code, entry.codeLength, code.toRawUTF8(), code.getNumBytesAsUTF8()))
            return code;
    // An empty name ends here too, so systemLanguage has a usable code even when the environment
    // says nothing.
    return "en";
}
} // namespace marlobendix::appkit
