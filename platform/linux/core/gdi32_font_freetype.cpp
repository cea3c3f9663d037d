// GDI fonts on fontconfig and FreeType: matching a LOGFONTA, the metrics GDI reports, and text
// drawn into DIB sections.
//
// Sizes and metrics follow GDI: a negative lfHeight is the em height in pixels, a positive one
// the cell height (win ascent + win descent), 0 gives 16 pixels per em (12 points at 96 dpi).
// The cell comes from the OS/2 table's win metrics, the external leading from the horizontal
// header's line gap beyond them. Glyphs are loaded with FreeType's default (native TrueType)
// hinting: its whole-pixel advances are the widths GDI reports for the hinted fonts we have.
// NONANTIALIASED_QUALITY draws bilevel glyphs; every other quality, CLEARTYPE_QUALITY included,
// draws grey levels (the atlas turns the pixels into alpha anyway, where colour fringes would
// only come out as uneven coverage).
//
// Setting up fontconfig (its configuration and caches) and FreeType, matching and opening a face
// and measuring it take a start-up some 20 ms. So from the moment the display opens a thread
// does that for the font the program asks for while it starts, beside the window and the GL
// context; CreateFontIndirectA hands that font to an equal request.
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/seams_internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace gdi {
namespace {

constexpr int DEFAULT_PPEM = 16;
constexpr int MAX_PPEM = 2048; // beyond any screen; keeps glyph bitmaps to a sane size

// FreeType's library and fontconfig's configuration, set up once per process: on the thread
// that prepares the start-up font when the display opens, otherwise at the first call that needs
// them. Setting up says nothing; the calls that need a failed part report it.
struct Machinery {
    FT_Library library = nullptr;
    bool fontconfig = false;
};

Machinery setUpMachinery() {
    Machinery m;
    m.fontconfig = FcInit() != FcFalse;
    if (FT_Init_FreeType(&m.library) != 0)
        m.library = nullptr;
    return m;
}

// What realise reads of a LOGFONTA, so that equal requests give equal fonts.
struct Request {
    std::string family; // empty for none
    LONG height = 0;
    LONG weight = 0;
    bool italic = false, underline = false, strikeOut = false, mono = false;
    bool operator==(const Request& o) const {
        return family == o.family && height == o.height && weight == o.weight &&
               italic == o.italic && underline == o.underline && strikeOut == o.strikeOut &&
               mono == o.mono;
    }
};

Request requestOf(const LOGFONTA& lf) {
    Request r;
    r.family.assign(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    r.height = lf.lfHeight;
    r.weight = lf.lfWeight;
    r.italic = lf.lfItalic != 0;
    r.underline = lf.lfUnderline != 0;
    r.strikeOut = lf.lfStrikeOut != 0;
    r.mono = lf.lfQuality == NONANTIALIASED_QUALITY;
    return r;
}

// The font the program asks for while it starts, at the desktop's resolution: its overlay face,
// Arial bold at 10 points. Prepared ahead and handed out only to a request equal to it.
Request startupRequest(int dpi) {
    Request r;
    r.family = "Arial";
    r.height = -LONG((10LL * dpi + 36) / 72); // MulDiv(10, dpi, 72)
    r.weight = FW_BOLD;
    return r;
}

int g_preparedTaken = 0;

// The preparation: a thread started when the display first opens sets up the machinery and
// realises the start-up font while the program creates its window and GL context. Everything it
// writes is read only after it was joined.
struct Preparation {
    std::mutex mutex;
    bool started = false;
    bool joined = false;
    pid_t process = 0; // the process the thread runs in (fork waits for it, see below)
    pthread_t thread = {};
    // The processors the thread may use once it runs: its creator's, less those a thread of the
    // program pinned itself to since. Guarded by its own mutex: the thread takes it, and the
    // other one is held while the thread is joined.
    std::mutex affinityMutex;
    cpu_set_t allowed;
    bool startedElsewhere = false; // started off the creator's processor
    Request request;
    Machinery machinery;
    Font* font = nullptr; // the realised start-up font until a request takes it
    ~Preparation();
};

Preparation& preparation() {
    static Preparation p;
    return p;
}

bool realise(Font* font, const Request& request, const Machinery& machinery);
void renderAhead(Font* font);

void* prepare(void* argument) {
    auto* p = static_cast<Preparation*>(argument);
    if (p->startedElsewhere) { // see startFontPreparationAtDpi
        std::lock_guard<std::mutex> lock(p->affinityMutex);
        pthread_setaffinity_np(pthread_self(), sizeof p->allowed, &p->allowed);
    }
    p->machinery = setUpMachinery();
    Font* font = new (std::nothrow) Font;
    if (font && !realise(font, p->request, p->machinery)) {
        delete font;
        font = nullptr;
    }
    if (font)
        renderAhead(font);
    p->font = font;
    return nullptr;
}

// Waits for the thread; true when its results are there to take. Called with the mutex held.
bool joinPreparation(Preparation& p) {
    if (!p.started)
        return false;
    if (!p.joined) {
        if (p.process != getpid())
            return false; // forked while it ran: the thread is not ours
        pthread_join(p.thread, nullptr);
        p.joined = true;
    }
    return true;
}

// A child forked while the thread runs would find fontconfig's and FreeType's state half made
// and their locks perhaps held by a thread it does not have: fork waits for the thread.
void finishBeforeFork() {
    Preparation& p = preparation();
    std::lock_guard<std::mutex> lock(p.mutex);
    joinPreparation(p);
}

// No thread is left running at exit: whatever was not taken is released.
Preparation::~Preparation() {
    std::lock_guard<std::mutex> lock(mutex);
    if (joinPreparation(*this))
        delete font;
    font = nullptr;
}

// Set up once, on the calling thread or taken from the preparation.
const Machinery& machinery() {
    static const Machinery m = [] {
        Preparation& p = preparation();
        std::lock_guard<std::mutex> lock(p.mutex);
        const bool prepared = joinPreparation(p);
        p.started = true; // too late now for a preparation to start
        return prepared ? p.machinery : setUpMachinery();
    }();
    return m;
}

FT_Library library() {
    static const bool reported = [] {
        if (!machinery().library)
            std::fprintf(stderr, "FreeType: Failed to initialise the library\n");
        return true;
    }();
    (void)reported;
    return machinery().library;
}

bool fontconfigReady() {
    static const bool reported = [] {
        if (!machinery().fontconfig)
            std::fprintf(stderr, "Fontconfig: Failed to load the configuration\n");
        return true;
    }();
    (void)reported;
    return machinery().fontconfig;
}

// The prepared font when it was realised for this request; null otherwise (and once taken).
Font* takePrepared(const Request& request) {
    Preparation& p = preparation();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!joinPreparation(p) || !p.font || !(p.request == request))
        return nullptr;
    Font* font = p.font;
    p.font = nullptr;
    ++g_preparedTaken;
    return font;
}

// Windows-1252, the ANSI code page of the A functions; the five unassigned bytes stay as they are.
FT_ULong unicodeOf(unsigned char byte) {
    static const uint16_t HIGH[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? HIGH[byte - 0x80] : byte;
}

LONG roundScaled(double units, double ppem, double unitsPerEm) {
    return LONG(std::lround(units * ppem / unitsPerEm));
}

struct FaceFile {
    std::string path;
    int index = 0;
};

// The pattern fontconfig matches for a request, its configuration's substitutions made (the
// families it looks for in order: the name asked for, its metric-compatible faces, the generic
// family's).
FcPattern* requestPattern(const Request& request, int pixelSizeHint) {
    const std::string family = request.family.empty() ? "sans-serif" : request.family;
    const int weight = request.weight <= 0 ? FW_NORMAL : std::min<LONG>(request.weight, 1000);
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSizeHint);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

bool matchFace(const Request& request, int pixelSizeHint, const Machinery& m, FaceFile* out) {
    if (!m.fontconfig)
        return false;
    FcPattern* pattern = requestPattern(request, pixelSizeHint);
    if (!pattern)
        return false;
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* file = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (found) {
        out->path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &out->index) != FcResultMatch)
            out->index = 0;
    }
    FcPatternDestroy(match);
    return found;
}

// Says once per family why a request found no face: the families fontconfig looked for, and
// what it has (nothing at all, or a face FreeType cannot size as GDI would).
void sayWhyNoFace(const Request& request, const Machinery& m) {
    static std::mutex mutex;
    static std::vector<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (!m.fontconfig || std::find(said.begin(), said.end(), request.family) != said.end())
        return;
    said.push_back(request.family);
    FcPattern* pattern = requestPattern(request, DEFAULT_PPEM);
    if (!pattern)
        return;
    constexpr int SHOWN = 8;
    std::string families;
    int count = 0;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i, ++count)
        if (i < SHOWN)
            families += std::string(i ? ", " : "") + reinterpret_cast<const char*>(name);
    if (count > SHOWN)
        families += " and " + std::to_string(count - SHOWN) + " more";
    int fonts = 0;
    for (FcSetName set : {FcSetSystem, FcSetApplication})
        if (const FcFontSet* list = FcConfigGetFonts(nullptr, set))
            fonts += list->nfont;
    std::string why;
    FaceFile file;
    if (fonts == 0) {
        FcChar8* configuration = FcConfigFilename(nullptr);
        why = std::string("its configuration (") +
              (configuration ? reinterpret_cast<const char*>(configuration) : "none") +
              ") lists no fonts at all";
        if (configuration)
            FcStrFree(configuration);
    } else if (matchFace(request, DEFAULT_PPEM, m, &file)) {
        why = "the nearest of its " + std::to_string(fonts) + " fonts, " + file.path +
              ", cannot be used (FreeType cannot read it, or it has neither outlines nor sizes)";
    } else {
        why = "none of its " + std::to_string(fonts) + " fonts matches";
    }
    FcPatternDestroy(pattern);
    std::fprintf(stderr, "Fontconfig: No face for \"%s\" (looked for %s): %s\n",
                 request.family.c_str(), families.c_str(), why.c_str());
}

// A face of bitmaps only (BDF, PCF: what a fontconfig without outline fonts may still have): the
// strike nearest the size asked for, as GDI hands out a raster font, with the metrics the strike
// itself gives.
bool realiseStrike(Font* font, const Request& request, int pixels) {
    FT_Face face = font->face;
    if (face->num_fixed_sizes <= 0)
        return false;
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
        if (std::abs(face->available_sizes[i].height - pixels) <
            std::abs(face->available_sizes[best].height - pixels))
            best = i;
    if (FT_Select_Size(face, best) != 0)
        return false;
    const FT_Size_Metrics& size = face->size->metrics;
    TEXTMETRICA& tm = font->metrics;
    font->ppem = std::max(1, int(size.y_ppem));
    tm.tmAscent = LONG((size.ascender + 63) >> 6);
    tm.tmDescent = LONG((-size.descender + 63) >> 6);
    if (tm.tmAscent + tm.tmDescent <= 0) {
        tm.tmAscent = face->available_sizes[best].height;
        tm.tmDescent = 0;
    }
    font->loadFlags = FT_LOAD_DEFAULT;
    LONG maxAdvance = 0;
    for (int byte = 0; byte < 256; ++byte) {
        FT_UInt glyph = FT_Get_Char_Index(face, unicodeOf(static_cast<unsigned char>(byte)));
        if (FT_Load_Glyph(face, glyph, font->loadFlags) != 0)
            continue;
        font->advances[byte] = int((face->glyph->advance.x + 32) >> 6);
        if (byte >= 32)
            maxAdvance = std::max<LONG>(maxAdvance, font->advances[byte]);
    }
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - font->ppem);
    tm.tmExternalLeading = 0;
    tm.tmAveCharWidth = font->advances[int('x')];
    tm.tmMaxCharWidth = maxAdvance;
    tm.tmWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = request.italic ? 0xFF : 0;
    tm.tmUnderlined = request.underline ? 0xFF : 0;
    tm.tmStruckOut = request.strikeOut ? 0xFF : 0;
    tm.tmPitchAndFamily = BYTE(FT_IS_FIXED_WIDTH(face) ? 0 : 0x01); // a raster font
    tm.tmCharSet = ANSI_CHARSET;
    std::snprintf(font->family, sizeof font->family, "%s",
                  face->family_name ? face->family_name : "");
    return true;
}

// Fills in everything of the font from the request; false leaves it without a usable face.
// Touches nothing but the font and the libraries, so that it can run on the preparing thread.
bool realise(Font* font, const Request& request, const Machinery& m) {
    const int64_t requested = request.height;
    const int64_t magnitude = std::min<int64_t>(requested < 0 ? -requested : requested, MAX_PPEM);
    FaceFile file;
    if (!m.library || !matchFace(request, requested ? int(magnitude) : DEFAULT_PPEM, m, &file))
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(m.library, file.path.c_str(), file.index, &face) != 0)
        return false;
    font->face = face;
    if (!FT_IS_SCALABLE(face))
        return realiseStrike(font, request, requested ? int(magnitude) : DEFAULT_PPEM);
    if (face->units_per_EM == 0)
        return false;

    const double unitsPerEm = face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    double winAscent = face->ascender, winDescent = -face->descender;
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
    }
    const double hheaAscent = hhea ? hhea->Ascender : face->ascender;
    const double hheaDescent = hhea ? hhea->Descender : face->descender;
    const double lineGap = hhea ? hhea->Line_Gap : face->height - (hheaAscent - hheaDescent);
    if (winAscent + winDescent <= 0)
        return false;

    TEXTMETRICA& tm = font->metrics;
    if (requested > 0) {
        // The cell height is exact; the glyphs render at the nearest whole em.
        const double cell = double(std::max<int64_t>(magnitude, 1));
        font->ppem = std::max(1, int(std::lround(cell * unitsPerEm / (winAscent + winDescent))));
        tm.tmAscent = LONG(std::lround(winAscent * cell / (winAscent + winDescent)));
        tm.tmDescent = LONG(cell) - tm.tmAscent;
    } else {
        font->ppem = requested < 0 ? int(magnitude) : DEFAULT_PPEM;
        tm.tmAscent = roundScaled(winAscent, font->ppem, unitsPerEm);
        tm.tmDescent = roundScaled(winDescent, font->ppem, unitsPerEm);
    }
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(font->ppem) * 64, 72, 72) != 0)
        return false;

    font->loadFlags = request.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT;
    LONG maxAdvance = 0;
    for (int byte = 0; byte < 256; ++byte) {
        FT_UInt glyph = FT_Get_Char_Index(face, unicodeOf(static_cast<unsigned char>(byte)));
        if (FT_Load_Glyph(face, glyph, font->loadFlags) != 0)
            continue;
        font->advances[byte] = int((face->glyph->advance.x + 32) >> 6);
        if (byte >= 32)
            maxAdvance = std::max<LONG>(maxAdvance, font->advances[byte]);
    }

    const double beyondWin = lineGap - ((winAscent + winDescent) - (hheaAscent - hheaDescent));
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = tm.tmHeight - font->ppem;
    tm.tmExternalLeading = std::max<LONG>(0, roundScaled(beyondWin, font->ppem, unitsPerEm));
    tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0
                            ? roundScaled(os2->xAvgCharWidth, font->ppem, unitsPerEm)
                            : font->advances[int('x')];
    tm.tmMaxCharWidth = maxAdvance;
    tm.tmWeight = os2 && os2->usWeightClass                  ? os2->usWeightClass
                  : (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD
                                                             : FW_NORMAL;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = request.italic ? 0xFF : 0;
    tm.tmUnderlined = request.underline ? 0xFF : 0;
    tm.tmStruckOut = request.strikeOut ? 0xFF : 0;
    // TMPF_FIXED_PITCH (set for variable pitch), TMPF_VECTOR, TMPF_TRUETYPE
    tm.tmPitchAndFamily =
        BYTE((FT_IS_FIXED_WIDTH(face) ? 0 : 0x01) | 0x02 | (FT_IS_SFNT(face) ? 0x04 : 0));
    tm.tmCharSet = ANSI_CHARSET;

    std::snprintf(font->family, sizeof font->family, "%s",
                  face->family_name ? face->family_name : "");
    return true;
}

} // namespace

// Every byte's glyph as TextOutA renders it, made once: the program draws the start-up font's
// whole atlas before its first frame, and loading and rendering each glyph there took 2.5 M
// instructions on the main thread that the preparing thread has time for.
struct GlyphImages {
    struct Image {
        bool loaded = false;
        FT_Int left = 0, top = 0;
        FT_Bitmap bitmap = {}; // buffer points into pixels
    };
    Image byByte[256];
    std::vector<unsigned char> pixels;
};

namespace {

// The same load as TextOutA's, kept. Without memory for it the font draws as any other.
void renderAhead(Font* font) {
    std::unique_ptr<GlyphImages> images(new (std::nothrow) GlyphImages);
    if (!images)
        return;
    size_t offsets[256] = {};
    try {
        for (int byte = 0; byte < 256; ++byte) {
            FT_UInt glyph =
                FT_Get_Char_Index(font->face, unicodeOf(static_cast<unsigned char>(byte)));
            if (FT_Load_Glyph(font->face, glyph, font->loadFlags | FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot slot = font->face->glyph;
            GlyphImages::Image& image = images->byByte[byte];
            image.loaded = true;
            image.left = slot->bitmap_left;
            image.top = slot->bitmap_top;
            image.bitmap = slot->bitmap;
            const size_t pitch = size_t(std::abs(slot->bitmap.pitch));
            offsets[byte] = images->pixels.size();
            if (slot->bitmap.buffer)
                images->pixels.insert(images->pixels.end(), slot->bitmap.buffer,
                                      slot->bitmap.buffer + pitch * slot->bitmap.rows);
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int byte = 0; byte < 256; ++byte) {
        FT_Bitmap& bitmap = images->byByte[byte].bitmap;
        bitmap.buffer = bitmap.buffer ? images->pixels.data() + offsets[byte] : nullptr;
    }
    font->images = std::move(images);
}

int64_t extentOf(const Font* font, const char* text, int length) {
    int64_t width = 0;
    for (int i = 0; i < length; ++i)
        width += font->advances[static_cast<unsigned char>(text[i])];
    return width;
}

void blendGlyph(Bitmap* target, const FT_Bitmap& glyph, int64_t left, int64_t top, COLORREF color) {
    const bool mono = glyph.pixel_mode == FT_PIXEL_MODE_MONO;
    if (!mono && glyph.pixel_mode != FT_PIXEL_MODE_GRAY)
        return;
    const int levels = mono ? 1 : std::max(1, int(glyph.num_grays) - 1);
    const int ink[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    const int64_t rowBegin = std::max<int64_t>(0, -top);
    const int64_t rowEnd = std::min<int64_t>(glyph.rows, target->height - top);
    const int64_t colBegin = std::max<int64_t>(0, -left);
    const int64_t colEnd = std::min<int64_t>(glyph.width, target->width - left);
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const int64_t pitch = glyph.pitch;
        const unsigned char* src =
            glyph.buffer + (pitch >= 0 ? r * pitch : (int64_t(glyph.rows) - 1 - r) * -pitch);
        uint8_t* dst = target->row(int(top + r));
        for (int64_t c = colBegin; c < colEnd; ++c) {
            int coverage = mono ? (src[c >> 3] >> (7 - (c & 7))) & 1 : src[c];
            coverage = coverage * 255 / levels;
            if (coverage == 0)
                continue;
            uint8_t* p = dst + (left + c) * target->bytesPerPixel;
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t((p[k] * (255 - coverage) + ink[k] * coverage + 127) / 255);
        }
    }
}

} // namespace

Font::Font() : Object(ObjectType::Font) {}

Font::~Font() {
    if (face)
        FT_Done_Face(face);
}

unsigned char ansiOf(uint32_t unicode) {
    if (unicode < 0x80 || (unicode >= 0xA0 && unicode <= 0xFF))
        return static_cast<unsigned char>(unicode);
    for (int byte = 0x80; byte < 0xA0; ++byte)
        if (unicodeOf(static_cast<unsigned char>(byte)) == unicode)
            return static_cast<unsigned char>(byte);
    return '?';
}

Font* defaultFont() {
    static Font* font = [] {
        Font* f = new Font;
        f->stock = true;
        registerObject(f);
        return f;
    }();
    return font;
}

// The stock font is realised when something first measures or draws with it: a context hands
// it out as its previous selection far more often than anything uses it.
void realiseDefaultFont() {
    static const bool realised = [] {
        Font* f = defaultFont();
        LOGFONTA lf = {};
        lf.lfHeight = 0;
        lf.lfWeight = FW_NORMAL;
        const bool usable = library() && fontconfigReady();
        if ((!usable || !realise(f, requestOf(lf), machinery())) && f->face) {
            FT_Done_Face(f->face);
            f->face = nullptr;
        }
        return true;
    }();
    (void)realised;
}

void startFontPreparation(const char* resources) {
    startFontPreparationAtDpi(parseXftDpi(resources));
}

void startFontPreparationAtDpi(int dpi) {
    Preparation& p = preparation();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.started)
        return;
    p.request = startupRequest(dpi > 0 ? dpi : 96); // GetDeviceCaps's resolution without Xft.dpi
    p.process = getpid();
    // Started on another processor than its creator's: the new thread would otherwise take the
    // creator's processor at once, and the main thread, which waits for the server's answers
    // right after this, would be woken there behind it and wait out a time slice (3-5 ms).
    // Once running, the thread may use every processor its creator may.
    CPU_ZERO(&p.allowed);
    const int here = sched_getcpu();
    pthread_attr_t attributes;
    if (here >= 0 && here < CPU_SETSIZE &&
        pthread_getaffinity_np(pthread_self(), sizeof p.allowed, &p.allowed) == 0 &&
        CPU_ISSET(here, &p.allowed) && CPU_COUNT(&p.allowed) > 1 &&
        pthread_attr_init(&attributes) == 0) {
        cpu_set_t elsewhere = p.allowed;
        CPU_CLR(here, &elsewhere);
        if (pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere) == 0) {
            p.startedElsewhere = true; // read by the thread
            p.started = pthread_create(&p.thread, &attributes, prepare, &p) == 0;
            if (!p.started)
                p.startedElsewhere = false;
        }
        pthread_attr_destroy(&attributes);
    }
    if (!p.started)
        p.started = pthread_create(&p.thread, nullptr, prepare, &p) == 0;
    if (p.started) {
        pthread_setname_np(p.thread, "qv-fonts");
        pthread_atfork(finishBeforeFork, nullptr, nullptr);
    }
}

void keepFontPreparationOff(DWORD_PTR pinned) {
    Preparation& p = preparation();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.started || p.joined || p.process != getpid())
        return;
    std::lock_guard<std::mutex> affinityLock(p.affinityMutex);
    cpu_set_t rest;
    if (p.startedElsewhere)
        rest = p.allowed;
    else if (pthread_getaffinity_np(p.thread, sizeof rest, &rest) != 0)
        return; // it has ended
    for (size_t i = 0; i < sizeof pinned * 8 && i < CPU_SETSIZE; ++i)
        if (pinned & (DWORD_PTR(1) << i))
            CPU_CLR(i, &rest);
    if (CPU_COUNT(&rest) == 0)
        return; // nowhere else to go: it shares the processors as before
    p.allowed = rest;
    pthread_setaffinity_np(p.thread, sizeof rest, &rest); // fails harmlessly once it has ended
}

int preparedFontsTaken() {
    std::lock_guard<std::mutex> lock(preparation().mutex);
    return g_preparedTaken;
}

} // namespace gdi

namespace {

// The selected font, when it has a face to measure.
gdi::Font* usableFont(HDC hdc) {
    gdi::Font* font = gdi::selectedFont(hdc);
    if (font && font == gdi::defaultFont())
        gdi::realiseDefaultFont();
    return font && font->face ? font : nullptr;
}

} // namespace

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* logFont) {
    if (!logFont || seams::faultActive(platform_testing::Fault::CreateFontIndirect))
        return nullptr;
    const gdi::Request request = gdi::requestOf(*logFont);
    gdi::Font* font = gdi::takePrepared(request);
    if (!font) {
        font = new (std::nothrow) gdi::Font;
        if (!font)
            return nullptr;
        // In this order: each says once why it is missing.
        const bool usable = gdi::library() && gdi::fontconfigReady();
        if (!usable || !gdi::realise(font, request, gdi::machinery())) {
            delete font;
            if (usable)
                gdi::sayWhyNoFace(request, gdi::machinery());
            return nullptr;
        }
    }
    gdi::registerObject(font);
    return reinterpret_cast<HFONT>(static_cast<gdi::Object*>(font));
}

int WINAPI GetTextFaceA(HDC hdc, int count, LPSTR faceName) {
    gdi::Font* font = usableFont(hdc);
    if (!font)
        return 0;
    const int length = int(std::strlen(font->family));
    if (!faceName)
        return length + 1;
    if (count <= 0)
        return 0;
    const int copied = std::min(length, count - 1);
    std::memcpy(faceName, font->family, size_t(copied));
    faceName[copied] = '\0';
    return copied + 1;
}

BOOL WINAPI GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
    gdi::Font* font = usableFont(hdc);
    if (!font || !metrics)
        return FALSE;
    *metrics = font->metrics;
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
    gdi::Font* font = usableFont(hdc);
    if (!font || !size || length < 0 || (!text && length > 0))
        return FALSE;
    size->cx = LONG(std::min<int64_t>(gdi::extentOf(font, text, length), INT32_MAX));
    size->cy = font->metrics.tmHeight;
    return TRUE;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
    gdi::Font* font = usableFont(hdc);
    gdi::Bitmap* bitmap = gdi::selectedBitmap(hdc);
    if (!font || !bitmap || length < 0 || (!text && length > 0))
        return FALSE;
    if (hdc->bkMode == OPAQUE)
        gdi::fillRect(bitmap, x, y, x + gdi::extentOf(font, text, length),
                      int64_t(y) + font->metrics.tmHeight, RGB(255, 255, 255));
    FT_Face face = font->face;
    int64_t pen = x;
    const int64_t baseline = int64_t(y) + font->metrics.tmAscent;
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (font->images) {
            const gdi::GlyphImages::Image& image = font->images->byByte[byte];
            if (image.loaded)
                gdi::blendGlyph(bitmap, image.bitmap, pen + image.left, baseline - image.top,
                                hdc->textColor);
        } else {
            FT_UInt glyph = FT_Get_Char_Index(face, gdi::unicodeOf(byte));
            if (FT_Load_Glyph(face, glyph, font->loadFlags | FT_LOAD_RENDER) == 0)
                gdi::blendGlyph(bitmap, face->glyph->bitmap, pen + face->glyph->bitmap_left,
                                baseline - face->glyph->bitmap_top, hdc->textColor);
        }
        pen += font->advances[byte];
    }
    return TRUE;
}
