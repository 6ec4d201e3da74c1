#include "platform/window/translate.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <libintl.h>
#include <locale.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kDomain = "tarvik";
bool Bound = false;
std::string DecimalPoint = ".";
// The user's language where only the lookups take it; else the process's.
locale_t Language = static_cast<locale_t>(nullptr);
// How many EnglishTexts are engaged.
std::atomic<int> EnglishHolds{0};

// Whether the lookups give the English texts: nothing bound, or an
// EnglishTexts engaged.
bool English() { return !Bound || EnglishHolds.load() > 0; }

// The built catalogues beside a program run from the build tree
// (build/locale), else the installed ones.
std::string CatalogueFolder()
{
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        exe[length] = '\0';
        std::string folder(exe);
        folder = folder.substr(0, folder.rfind('/') + 1) + "locale";
        struct stat info {};
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return folder;
    }
    return TARVIK_LOCALEDIR;
}

// The user's numeric locale, asked without making it the process's.
std::string UserDecimalPoint()
{
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    std::string point = nl_langinfo_l(RADIXCHAR, user);
    freelocale(user);
    return point.empty() ? "." : point;
}

// Back to the process's locale for the lookups.
void ForgetLanguage()
{
    if (Language != static_cast<locale_t>(nullptr)) freelocale(Language);
    Language = static_cast<locale_t>(nullptr);
}

void BindCatalogue()
{
    bindtextdomain(kDomain, CatalogueFolder().c_str());
    Bound = true;
}

// A lookup in the user's language: gettext follows the thread's locale.
class InUserLanguage {
public:
    InUserLanguage() : previous_(Language ? uselocale(Language) : static_cast<locale_t>(nullptr)) {}
    ~InUserLanguage()
    {
        if (Language) uselocale(previous_);
    }
    InUserLanguage(const InUserLanguage&) = delete;
    InUserLanguage& operator=(const InUserLanguage&) = delete;

private:
    locale_t previous_;
};

const char* WithoutContext(const char* text)
{
    const char* mark = std::strchr(text, '\004');
    return mark ? mark + 1 : text;
}

}  // namespace

void UseUserLocale(bool english)
{
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    DecimalPoint = UserDecimalPoint();
    ForgetLanguage();
    Bound = false;
    if (english) return;
    BindCatalogue();
    bind_textdomain_codeset(kDomain, "UTF-8");
}

void UseUserLanguageAlone()
{
    // The texts come in the charset of the user's LC_CTYPE, as a terminal
    // of that locale shows them.
    ForgetLanguage();
    Language = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (Language != static_cast<locale_t>(nullptr)) BindCatalogue();
}

const char* Translate(const char* text)
{
    if (text == nullptr || *text == '\0') return text;
    if (English()) return WithoutContext(text);
    const InUserLanguage language;
    const char* found = dgettext(kDomain, text);
    return found == text ? WithoutContext(text) : found;
}

const char* TranslateIn(const char* context, const char* text)
{
    if (text == nullptr || *text == '\0' || English()) return text;
    const std::string key = std::string(context) + '\004' + text;
    const InUserLanguage language;
    const char* found = dgettext(kDomain, key.c_str());
    return found == key.c_str() ? text : found;
}

const char* WholeText(const char* text, const char* shown)
{
    const char* whole = TranslateIn("whole text", text);
    return whole == text || std::strcmp(whole, shown) == 0 ? nullptr : whole;
}

const char* TranslatePlural(const char* singular, const char* plural, unsigned long count)
{
    if (English()) return count == 1 ? singular : plural;
    const InUserLanguage language;
    return dngettext(kDomain, singular, plural, count);
}

const char* LocaleDecimalPoint() { return DecimalPoint.c_str(); }

EnglishTexts::EnglishTexts(bool engaged) : engaged_(engaged)
{
    if (engaged_) EnglishHolds.fetch_add(1);
}

EnglishTexts::~EnglishTexts()
{
    if (engaged_) EnglishHolds.fetch_sub(1);
}

bool ConsoleLacksGlyphs()
{
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term) != "linux") return false;
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        const std::string_view language(value);
        return language.starts_with("ja") || language.starts_with("zh");
    }
    return false;
}

bool ConsoleLacksGlyphsOn(int fd) { return isatty(fd) == 1 && ConsoleLacksGlyphs(); }
