// Every font the user interface uses, handed out by style name ("Body",
// "PrimaryButton", "Hyperlink") or by specification ("Arial-12-Bold"). One
// face per culture, and for Chinese and Korean a scheme without bold styles.
// Panels never make fonts of their own; they ask GetFont.
//
// A process-wide singleton, created at start-up with the culture's fonts
// built and read-only afterwards. Free of any window toolkit: it answers with
// descriptions that the window turns into its own fonts.
#pragma once

#include "strings/FontDescription.h"

#include <list>
#include <map>
#include <string>

class FontMgr {
public:
    // cultureKey is language_REGION as the culture folders are named
    // ("ja_JP", LocaleMgrTmx::GetCultureKey). Builds the culture's fonts;
    // throws "FontMgr::CreateInstance:FontMgr already called." when an
    // instance exists.
    static void CreateInstance(const std::string& cultureKey);
    // Throws "FontMgr::Instance:CreateInstance must be called first."
    static FontMgr& Instance();
    [[nodiscard]] static bool Exists();
    static void DeleteInstance();

    // The face the style table gives a culture ("Arial" for anything unknown).
    [[nodiscard]] static std::string FaceForCulture(const std::string& cultureKey);

    // Creates the font of a specification "<face>-<size>-<weight name>
    // [-<style words>]" (style words: "Italic", "Underline", "StrikeOut") and
    // registers it under that specification. Fewer than three fields throw
    // the assertion text.
    void CreateFont(const std::string& specification);
    // Registers alias for the font already created for specification; an
    // unknown specification throws "FontMgr::CreateFontAlias:Font
    // name(<spec>) not found.", an empty alias the assertion text.
    void CreateFontAlias(const std::string& specification, const std::string& alias);
    // The font of an alias or specification; anything never created throws
    // "FontMgr::GetFont:Font name(<name>) not found.".
    [[nodiscard]] FontDescription GetFont(const std::string& name) const;

private:
    FontMgr();
    void BuildFonts(const std::string& cultureKey);
    // The installed family for a face, asked once per face; a face drawn with
    // another family is logged once.
    const std::string& FamilyOf(const std::string& face);

    std::list<FontDescription> m_fonts;
    std::map<std::string, const FontDescription*> m_fontMap;
    std::map<std::string, std::string> m_weights;
    std::map<std::string, std::string> m_families;
};
