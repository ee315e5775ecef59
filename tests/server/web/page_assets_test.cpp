// The page as compiled into vzcamd: every file the page names is there, and
// nothing it loads comes from another host, so it works offline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vzcamd/web/embedded_assets.h"
#include "vzcamd/web/view_geometry.h"

namespace {

using vzcamd::web::findAsset;

std::string textOf(const vzcamd::web::EmbeddedAsset& asset) {
    return std::string(reinterpret_cast<const char*>(asset.bytes), asset.size);
}

TEST(PageAssetsTest, ThePageAndEveryFileItNamesAreEmbedded) {
    const auto* page = findAsset("/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, findAsset("/index.html"));
    EXPECT_STREQ(page->mediaType, "text/html; charset=utf-8");
    const std::string html = textOf(*page);
    // Every src="..." and href="..." of the page (no std::regex: GCC's trips
    // -Wmaybe-uninitialized under the sanitizers).
    int named = 0;
    // The leading space keeps longer names such as data-src from matching.
    for (const std::string attribute : {" src=\"", " href=\""}) {
        for (size_t at = html.find(attribute); at != std::string::npos;
             at = html.find(attribute, at + 1)) {
            // The match begins at the space before the name, so start is the first character after
            // the opening quote: for src="/a.js" found at 10, start is 16 and target is /a.js.
            const size_t start = at + attribute.size();
            const std::string target = html.substr(start, html.find('"', start) - start);
            EXPECT_EQ(target.rfind('/', 0), 0u) << "not a path on this server: " << target;
            // A target such as //host/a.js starts with a slash yet names another host, so the
            // check above lets it through.
            EXPECT_EQ(target.find("//"), std::string::npos) << target;
            EXPECT_NE(findAsset(target), nullptr) << target;
            ++named;
        }
    }
    // Guards against a page where the search finds nothing and the loop's checks never run.
    EXPECT_GE(named, 2);
    EXPECT_EQ(findAsset("/missing.js"), nullptr);
    EXPECT_EQ(findAsset("/../index.html"), nullptr);
}

TEST(PageAssetsTest, NoAssetReachesAnotherHost) {
    for (size_t i = 0; i < vzcamd::web::embeddedAssetCount; ++i) {
        const auto& asset = vzcamd::web::embeddedAssets[i];
        const std::string text = textOf(asset);
        for (const char* scheme : {"http://", "https://", "//cdn", "ws://", "@import"})
            EXPECT_EQ(text.find(scheme), std::string::npos) << asset.path << " holds " << scheme;
        EXPECT_EQ(std::string(asset.entityTag).size(), 18u) << asset.path;
    }
}

TEST(ViewGeometryTest, AClickOffsetBecomesAPanTiltOffsetThatShrinksWithZoom) {
    // At zoom 0 an offset of 1 is 320 of pan or 240 of tilt; at 128 the magnification is 8, giving
    // 40 and 30. Offsets are held to -1..1 and zoom to 128, so 5 counts as 1 and 500 as 128.
    struct Case {
        double x, y;
        int zoom;
        int pan, tilt;
    } cases[] = {
        {0, 0, 0, 0, 0},           {1, 0, 0, 320, 0},   {-1, 1, 0, -320, 240},
        {0.5, -0.5, 0, 160, -120}, {1, 1, 128, 40, 30}, {5, -5, 0, 320, -240},
        {1, 0, 500, 40, 0},
    };
    for (const Case& c : cases) {
        const auto offset = vzcamd::web::offsetToCentre(c.x, c.y, c.zoom);
        EXPECT_EQ(offset.pan, c.pan) << c.x << "," << c.y << " zoom " << c.zoom;
        EXPECT_EQ(offset.tilt, c.tilt) << c.x << "," << c.y << " zoom " << c.zoom;
    }
    // Neither input is clamped like the 5 above: infinity gives 0, not 240.
    const auto notANumber =
        vzcamd::web::offsetToCentre(std::nan(""), std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(notANumber.pan, 0);
    EXPECT_EQ(notANumber.tilt, 0);
}

// The zoom a box asks for: the picture over the box's larger share, from
// the zoom at the time, within 0..128.
TEST(ViewGeometryTest, ABoxZoomsByThePictureOverTheBoxWithinTheZoomRange) {
    // From zoom 18 the magnification is 1 + 7 x 18 / 128 = 1.98; a half-size box doubles it to
    // 3.97, and 2.97 x 128 / 7 = 54.3 gives 54. The 0.01 box asks for 100 times and stops at 128,
    // and an empty box leaves the zoom at 30.
    struct Case {
        double width, height;
        int zoom, want;
    } cases[] = {
        {0.5, 0.25, 0, 18},                                        // twice: 1 + 7 z / 128 = 2
        {0.25, 0.5, 0, 18},   {1, 1, 40, 40}, {0.5, 0.5, 18, 54},  // 1.98 x 2
        {0.01, 0.01, 0, 128}, {0, 0, 30, 30}, {1, 1, 500, 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vzcamd::web::zoomIntoBox(c.width, c.height, c.zoom), c.want)
            << c.width << " x " << c.height << " at zoom " << c.zoom;
    EXPECT_EQ(vzcamd::web::zoomIntoBox(std::nan(""), 0.5, 20), 20);
}

}  // namespace
