#include "platform/TextMeasure.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DisplayText.h"
#include "platform/Files.h"
#include "platform/SharedLibrary.h"

namespace {

// FreeType and fontconfig are loaded when the first text is measured, not at
// every start: with their own dependencies they are seven libraries, most of
// a command-line start that measures nothing. Fontconfig is loaded only when
// the remembered match below does not hold.
#define QB_FREETYPE_FUNCTIONS(X) \
    X(FT_Init_FreeType)          \
    X(FT_Done_FreeType)          \
    X(FT_New_Face)               \
    X(FT_Done_Face)              \
    X(FT_Set_Char_Size)          \
    X(FT_Get_Char_Index)         \
    X(FT_Load_Glyph)
#define QB_FONTCONFIG_FUNCTIONS(X) \
    X(FcInitLoadConfigAndFonts)    \
    X(FcConfigDestroy)             \
    X(FcPatternCreate)             \
    X(FcPatternDestroy)            \
    X(FcPatternAddString)          \
    X(FcPatternAddDouble)          \
    X(FcPatternGetString)          \
    X(FcPatternGetInteger)         \
    X(FcConfigSubstitute)          \
    X(FcDefaultSubstitute)         \
    X(FcFontMatch)

#define QB_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
struct FreeTypeEntryPoints {
    QB_FREETYPE_FUNCTIONS(QB_DECLARE_ENTRY)
};
struct FontconfigEntryPoints {
    QB_FONTCONFIG_FUNCTIONS(QB_DECLARE_ENTRY)
};
#undef QB_DECLARE_ENTRY

// The loaded library's functions, or null when it or one of them is missing
// (then the list font measures with fixed widths, as without a font).
const FreeTypeEntryPoints* FreeType() {
    static const std::optional<FreeTypeEntryPoints> loaded =
        []() -> std::optional<FreeTypeEntryPoints> {
        std::string error;
        void* library = OpenSharedLibrary("libfreetype.so.6", "FreeType", error);
        if (library == nullptr) return std::nullopt;
        FreeTypeEntryPoints e;
#define QB_RESOLVE(name) \
    if (!ResolveSymbol(library, #name, e.name, "FreeType", error)) return std::nullopt;
        QB_FREETYPE_FUNCTIONS(QB_RESOLVE)
#undef QB_RESOLVE
        return e;
    }();
    return loaded ? &*loaded : nullptr;
}

const FontconfigEntryPoints* Fontconfig() {
    static const std::optional<FontconfigEntryPoints> loaded =
        []() -> std::optional<FontconfigEntryPoints> {
        std::string error;
        void* library = OpenSharedLibrary("libfontconfig.so.1", "Fontconfig", error);
        if (library == nullptr) return std::nullopt;
        FontconfigEntryPoints e;
#define QB_RESOLVE(name) \
    if (!ResolveSymbol(library, #name, e.name, "Fontconfig", error)) return std::nullopt;
        QB_FONTCONFIG_FUNCTIONS(QB_RESOLVE)
#undef QB_RESOLVE
        return e;
    }();
    return loaded ? &*loaded : nullptr;
}

constexpr const char* kListFontFamily = "MS Sans Serif";
constexpr double kListFontPoints = 8.0;
constexpr unsigned kScreenDpi = 96;
constexpr int kFallbackCharWidth = 6;  // pixels per character when no font can be opened
constexpr const char* kMatchCacheTag = "quillbox list font 1";

// What decides fontconfig's answer, for the match cache below: its
// environment and the times of its configuration and cache folders (which
// change when fonts or rules are added or removed).
std::string FontconfigStamp() {
    std::string stamp;
    for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT"}) {
        const char* value = std::getenv(name);
        stamp += std::string(name) + "=" + (value ? value : "") + "\n";
    }
    const char* home = std::getenv("HOME");
    const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
    const char* xdgCache = std::getenv("XDG_CACHE_HOME");
    const std::string config =
        xdgConfig && *xdgConfig ? xdgConfig : std::string(home ? home : "") + "/.config";
    const std::string cache =
        xdgCache && *xdgCache ? xdgCache : std::string(home ? home : "") + "/.cache";
    for (const std::string& path :
         {std::string("/etc/fonts"), std::string("/etc/fonts/fonts.conf"),
          std::string("/etc/fonts/conf.d"), std::string("/var/cache/fontconfig"),
          std::string("/usr/share/fonts"), std::string("/usr/local/share/fonts"),
          config + "/fontconfig", config + "/fontconfig/fonts.conf", config + "/fontconfig/conf.d",
          cache + "/fontconfig", std::string(home ? home : "") + "/.fonts.conf",
          std::string(home ? home : "") + "/.fonts",
          std::string(home ? home : "") + "/.local/share/fonts"}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            stamp += path + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size) + "\n";
        else
            stamp += "-\n";  // nameless: processes whose missing folders differ share one cache
    }
    return stamp;
}

// The file that remembers fontconfig's match for the list font, so that a
// start-up does not load fontconfig's whole configuration (several
// milliseconds, more than the rest of a command-line start) each time.
std::string MatchCachePath() {
    const char* xdgCache = std::getenv("XDG_CACHE_HOME");
    if (xdgCache && *xdgCache) return std::string(xdgCache) + "/quillbox/list-font";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.cache/quillbox/list-font";
}

std::string FileStamp(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_size);
}

// The cache: the tag, the font file, its face index, the file's own stamp,
// then the fontconfig stamp. Any difference makes it a miss.
bool ReadMatchCache(const std::string& stamp, std::string& file, int& index) {
    const std::string path = MatchCachePath();
    if (path.empty()) return false;
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) return false;
    std::vector<std::string> lines;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t end = text->find('\n', start);
        if (end == std::string::npos) return false;
        lines.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    if (lines[0] != kMatchCacheTag || text->substr(start) != stamp) return false;
    if (lines[1].empty() || lines[3] != FileStamp(lines[1])) return false;
    char* end = nullptr;
    const long parsed = std::strtol(lines[2].c_str(), &end, 10);
    if (end == lines[2].c_str() || *end != '\0' || parsed < 0 || parsed > 0xFFFF) return false;
    file = lines[1];
    index = static_cast<int>(parsed);
    return true;
}

void WriteMatchCache(const std::string& stamp, const std::string& file, int index) {
    const std::string path = MatchCachePath();
    if (path.empty() || file.find('\n') != std::string::npos) return;
    try {
        MakeFolders(FolderPart(path));
        WriteFileAtomic(path, std::string(kMatchCacheTag) + "\n" + file + "\n" +
                                  std::to_string(index) + "\n" + FileStamp(file) + "\n" + stamp);
    } catch (const std::exception&) {
        // Only a cache: the next start asks fontconfig again.
    }
}

// The advances measured so far of the characters below U+0800, remembered
// beside the match for the font file, face and size they were measured in,
// so that a start whose texts hold only known characters loads no FreeType
// and no glyph. Lines: the tag, the font file, its face index, the file's
// stamp, the size, then "code point<TAB>advance" per character.
constexpr const char* kWidthsCacheTag = "quillbox list font widths 1";
constexpr char32_t kQuickCodePoints = 0x800;
constexpr int kLongestAdvance = 1000;  // pixels; a cache that says more is spoilt

std::string WidthsCacheHeader(const std::string& file, int index) {
    return std::string(kWidthsCacheTag) + "\n" + file + "\n" + std::to_string(index) + "\n" +
           FileStamp(file) + "\n" + std::to_string(kListFontPoints) + " " +
           std::to_string(kScreenDpi) + "\n";
}

std::string WidthsCachePath() {
    const std::string match = MatchCachePath();
    return match.empty() ? match : match + "-widths";
}

// The remembered advances of the face, or none when the file is missing,
// spoilt or was written for another font, face, stamp or size.
std::vector<std::pair<char32_t, int>> ReadWidthsCache(const std::string& file, int index) {
    const std::string path = WidthsCachePath();
    if (path.empty()) return {};
    const std::optional<std::string> text = ReadWholeFile(path);
    const std::string header = WidthsCacheHeader(file, index);
    if (!text || text->compare(0, header.size(), header) != 0) return {};
    std::vector<std::pair<char32_t, int>> advances;
    const char* at = text->c_str() + header.size();
    const char* const end = text->c_str() + text->size();
    while (at < end) {
        char* stop = nullptr;
        const unsigned long cp = std::strtoul(at, &stop, 10);
        if (stop == at || *stop != '\t' || cp >= kQuickCodePoints) return {};
        at = stop + 1;
        const long advance = std::strtol(at, &stop, 10);
        if (stop == at || *stop != '\n' || advance < 0 || advance > kLongestAdvance) return {};
        at = stop + 1;
        advances.emplace_back(static_cast<char32_t>(cp), static_cast<int>(advance));
    }
    return advances;
}

void WriteWidthsCache(const std::string& file, int index,
                      const std::vector<std::pair<char32_t, int>>& advances) {
    const std::string path = WidthsCachePath();
    if (path.empty() || file.find('\n') != std::string::npos) return;
    std::string text = WidthsCacheHeader(file, index);
    for (const auto& [cp, advance] : advances)
        text += std::to_string(cp) + "\t" + std::to_string(advance) + "\n";
    try {
        MakeFolders(FolderPart(path));
        WriteFileAtomic(path, text);
    } catch (const std::exception&) {
        // Only a cache: the next start measures with FreeType again.
    }
}

// The list font through FreeType. Glyph advances are cached per code point;
// one mutex guards the face and the cache (FreeType faces are not thread-safe).
// With the advances remembered from an earlier run the face is opened only
// when a character comes that they do not hold; advances measured anew are
// remembered when the measurer ends.
class FontMeasurer final : public TextMeasurer {
public:
    FontMeasurer() {
        for (auto& advance : quickAdvances_) advance.store(-1, std::memory_order_relaxed);
        Open();
    }
    ~FontMeasurer() override {
        if (measuredNew_) {
            std::vector<std::pair<char32_t, int>> known;
            for (char32_t cp = 0; cp < kQuickCodePoints; ++cp) {
                const int advance = quickAdvances_[cp].load(std::memory_order_relaxed);
                if (advance >= 0) known.emplace_back(cp, advance);
            }
            WriteWidthsCache(fontFile_, fontIndex_, known);
        }
        if (face_ != nullptr) ft_->FT_Done_Face(face_);
        if (library_ != nullptr) ft_->FT_Done_FreeType(library_);
    }
    FontMeasurer(const FontMeasurer&) = delete;
    FontMeasurer& operator=(const FontMeasurer&) = delete;

    int Width(std::string_view bytes) override {
        // Characters of one or two UTF-8 bytes (ASCII, Latin, Greek,
        // Cyrillic ...) are read from a table filled once per character,
        // without the lock or a decoded copy. A text of such characters only
        // is valid UTF-8, so it decodes as DisplayCodePoints would decode it.
        long quick = 0;
        bool known = true;
        for (size_t i = 0; i < bytes.size() && known;) {
            const auto lead = static_cast<unsigned char>(bytes[i]);
            char32_t cp = lead;
            size_t length = 1;
            if (lead >= 0x80) {
                const auto next =
                    i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
                if (lead < 0xC2 || lead > 0xDF || (next & 0xC0) != 0x80) {
                    known = false;
                    break;
                }
                cp = (static_cast<char32_t>(lead & 0x1F) << 6) | (next & 0x3F);
                length = 2;
            }
            const int advance = quickAdvances_[cp].load(std::memory_order_relaxed);
            known = advance >= 0;
            quick += advance;
            i += length;
        }
        if (known) return static_cast<int>(quick);
        std::u32string text = DisplayCodePoints(bytes);
        std::lock_guard<std::mutex> lock(mutex_);
        if (face_ == nullptr && !faceTried_) OpenFace(fontFile_, fontIndex_);
        if (face_ == nullptr) return kFallbackCharWidth * static_cast<int>(text.size());
        long total = 0;
        for (char32_t cp : text) total += AdvanceLocked(cp);
        return static_cast<int>(total);
    }

private:
    void Open() {
        std::string file;
        int index = 0;
        const std::string stamp = FontconfigStamp();
        if (ReadMatchCache(stamp, file, index)) {
            fontFile_ = file;
            fontIndex_ = index;
            const std::vector<std::pair<char32_t, int>> known = ReadWidthsCache(file, index);
            if (!known.empty()) {
                for (const auto& [cp, advance] : known) {
                    quickAdvances_[cp].store(advance, std::memory_order_relaxed);
                    advances_.emplace(cp, advance);
                }
                return;  // the face waits for a character not known yet
            }
            if (OpenFace(file, index)) return;
        }
        fontFile_.clear();
        if (!MatchFont(file, index) || !OpenFace(file, index)) return;
        fontFile_ = file;
        fontIndex_ = index;
        WriteMatchCache(stamp, file, index);
    }

    // Loads FreeType when first needed and opens the face; tried once more
    // only after the match changed (Open).
    bool OpenFace(const std::string& file, int index) {
        faceTried_ = true;
        if (file.empty()) return false;
        if (library_ == nullptr) {
            ft_ = FreeType();
            if (ft_ == nullptr) return false;
            if (ft_->FT_Init_FreeType(&library_) != 0) {
                library_ = nullptr;
                return false;
            }
        }
        if (ft_->FT_New_Face(library_, file.c_str(), index, &face_) != 0) {
            face_ = nullptr;
            return false;
        }
        if (ft_->FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(kListFontPoints * 64),
                                  kScreenDpi, kScreenDpi) != 0) {
            ft_->FT_Done_Face(face_);
            face_ = nullptr;
            return false;
        }
        return true;
    }

    // The face fontconfig gives for the list font (its substitute where the
    // family itself is missing, as on most Linux systems).
    static bool MatchFont(std::string& file, int& index) {
        const FontconfigEntryPoints* fc = Fontconfig();
        if (fc == nullptr) return false;
        FcConfig* config = fc->FcInitLoadConfigAndFonts();
        if (config == nullptr) return false;
        FcPattern* pattern = fc->FcPatternCreate();
        fc->FcPatternAddString(pattern, FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(kListFontFamily));
        fc->FcPatternAddDouble(pattern, FC_SIZE, kListFontPoints);
        fc->FcPatternAddDouble(pattern, FC_DPI, kScreenDpi);
        fc->FcConfigSubstitute(config, pattern, FcMatchPattern);
        fc->FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = fc->FcFontMatch(config, pattern, &result);
        bool found = false;
        if (match != nullptr) {
            FcChar8* path = nullptr;
            if (fc->FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
                path != nullptr) {
                file = reinterpret_cast<const char*>(path);
                if (fc->FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
                found = true;
            }
            fc->FcPatternDestroy(match);
        }
        fc->FcPatternDestroy(pattern);
        fc->FcConfigDestroy(config);
        return found;
    }

    // Hinted advance in whole pixels, as the window toolkit lays text out.
    int AdvanceLocked(char32_t cp) {
        auto cached = advances_.find(cp);
        if (cached != advances_.end()) return cached->second;
        int width = kFallbackCharWidth;
        FT_UInt glyph = ft_->FT_Get_Char_Index(face_, cp);  // 0: the face's missing-glyph box
        if (ft_->FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT) == 0) {
            width = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
        }
        advances_.emplace(cp, width);
        if (cp < kQuickCodePoints) {
            quickAdvances_[cp].store(width, std::memory_order_relaxed);
            measuredNew_ = true;
        }
        return width;
    }

    std::mutex mutex_;
    // The face the match names; set in Open, read under mutex_ after it.
    std::string fontFile_;
    int fontIndex_ = 0;
    bool faceTried_ = false;                   // guarded by mutex_
    bool measuredNew_ = false;                 // an advance not remembered yet; guarded by mutex_
    const FreeTypeEntryPoints* ft_ = nullptr;  // set when FreeType is loaded
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;                      // guarded by mutex_
    std::unordered_map<char32_t, int> advances_;  // guarded by mutex_
    // The advances of the characters below U+0800 known so far, -1 until
    // measured; written under mutex_, read without it.
    std::array<std::atomic<int>, kQuickCodePoints> quickAdvances_;
};

std::mutex measurerMutex;
std::shared_ptr<TextMeasurer> current;  // guarded by measurerMutex
// Replaced measurers stay alive until exit: callers may still hold the
// reference GetTextMeasurer() gave them.
std::vector<std::shared_ptr<TextMeasurer>> retired;  // guarded by measurerMutex

std::shared_ptr<TextMeasurer> FontOne() {
    static std::shared_ptr<TextMeasurer> font = std::make_shared<FontMeasurer>();
    return font;
}

}  // namespace

std::shared_ptr<TextMeasurer> MakeListFontMeasurer() { return std::make_shared<FontMeasurer>(); }

TextMeasurer& GetTextMeasurer() {
    std::lock_guard<std::mutex> lock(measurerMutex);
    if (!current) current = FontOne();
    return *current;
}

void SetTextMeasurer(std::shared_ptr<TextMeasurer> measurer) {
    std::lock_guard<std::mutex> lock(measurerMutex);
    if (current) retired.push_back(current);
    current = measurer ? std::move(measurer) : FontOne();
}
