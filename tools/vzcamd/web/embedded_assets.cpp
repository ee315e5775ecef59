#include "vzcamd/web/embedded_assets.h"

namespace vzcamd::web {

const EmbeddedAsset* findAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (size_t i = 0; i < embeddedAssetCount; ++i) {
        if (path == embeddedAssets[i].path) return &embeddedAssets[i];
    }
    return nullptr;
}

}  // namespace vzcamd::web
