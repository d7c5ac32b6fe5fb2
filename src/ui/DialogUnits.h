// Dialog units: the dialog templates give positions and sizes in units of
// the dialog font's average character, a quarter of its width horizontally
// and an eighth of its height vertically. This is the one place they turn
// into pixels, computed the way the Windows dialog manager does: the average
// width is that of the 52 letters A-Z and a-z, divided by 26 and rounded
// half up to whole pixels; the height is the font's full line height; each
// conversion rounds the product to the nearest pixel.
#pragma once

struct DialogBaseUnits {
    int x = 0; // average character width, pixels
    int y = 0; // character height, pixels
};

struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// a * b / c rounded to the nearest integer, halves away from zero.
[[nodiscard]] constexpr int MulDivRounded(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// width52: the width in pixels of "ABC...XYZabc...xyz" in the dialog font.
[[nodiscard]] constexpr DialogBaseUnits BaseUnitsFromMeasure(int width52, int lineHeight)
{
    return {(width52 / 26 + 1) / 2, lineHeight};
}

[[nodiscard]] constexpr int DluToPixelsX(int dlu, DialogBaseUnits base)
{
    return MulDivRounded(dlu, base.x, 4);
}

[[nodiscard]] constexpr int DluToPixelsY(int dlu, DialogBaseUnits base)
{
    return MulDivRounded(dlu, base.y, 8);
}

[[nodiscard]] constexpr PixelRect DluToPixels(const DluRect& r, DialogBaseUnits base)
{
    return {DluToPixelsX(r.x, base), DluToPixelsY(r.y, base), DluToPixelsX(r.width, base),
            DluToPixelsY(r.height, base)};
}

// The 52 letters whose width gives the average character width.
inline constexpr const char* kDialogUnitSample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
