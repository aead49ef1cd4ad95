#include "platform/TextMeasure.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DisplayText.h"

namespace {

constexpr const char* kListFontFamily = "MS Sans Serif";
constexpr double kListFontPoints = 8.0;
constexpr unsigned kScreenDpi = 96;
constexpr int kFallbackCharWidth = 6;  // pixels per character when no font can be opened

// The list font through FreeType. Glyph advances are cached per code point;
// one mutex guards the face and the cache (FreeType faces are not thread-safe).
class FontMeasurer final : public TextMeasurer {
public:
    FontMeasurer() { Open(); }
    ~FontMeasurer() override {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    FontMeasurer(const FontMeasurer&) = delete;
    FontMeasurer& operator=(const FontMeasurer&) = delete;

    int Width(std::string_view bytes) override {
        std::u32string text = DisplayCodePoints(bytes);
        std::lock_guard<std::mutex> lock(mutex_);
        if (face_ == nullptr) return kFallbackCharWidth * static_cast<int>(text.size());
        long total = 0;
        for (char32_t cp : text) total += AdvanceLocked(cp);
        return static_cast<int>(total);
    }

private:
    void Open() {
        std::string file;
        int index = 0;
        if (!MatchFont(file, index)) return;
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        if (FT_New_Face(library_, file.c_str(), index, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(kListFontPoints * 64), kScreenDpi,
                             kScreenDpi) != 0) {
            FT_Done_Face(face_);
            face_ = nullptr;
        }
    }

    // The face fontconfig gives for the list font (its substitute where the
    // family itself is missing, as on most Linux systems).
    static bool MatchFont(std::string& file, int& index) {
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (config == nullptr) return false;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kListFontFamily));
        FcPatternAddDouble(pattern, FC_SIZE, kListFontPoints);
        FcPatternAddDouble(pattern, FC_DPI, kScreenDpi);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        bool found = false;
        if (match != nullptr) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
                file = reinterpret_cast<const char*>(path);
                if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
                found = true;
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
        return found;
    }

    // Hinted advance in whole pixels, as the window toolkit lays text out.
    int AdvanceLocked(char32_t cp) {
        auto cached = advances_.find(cp);
        if (cached != advances_.end()) return cached->second;
        int width = kFallbackCharWidth;
        FT_UInt glyph = FT_Get_Char_Index(face_, cp);  // 0: the face's missing-glyph box
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT) == 0) {
            width = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
        }
        advances_.emplace(cp, width);
        return width;
    }

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;                         // guarded by mutex_
    std::unordered_map<char32_t, int> advances_;     // guarded by mutex_
};

std::mutex measurerMutex;
std::shared_ptr<TextMeasurer> current;              // guarded by measurerMutex
// Replaced measurers stay alive until exit: callers may still hold the
// reference GetTextMeasurer() gave them.
std::vector<std::shared_ptr<TextMeasurer>> retired;  // guarded by measurerMutex

std::shared_ptr<TextMeasurer> FontOne() {
    static std::shared_ptr<TextMeasurer> font = std::make_shared<FontMeasurer>();
    return font;
}

}  // namespace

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
