#pragma once

namespace pelmo {

/// The layers a text from outside passes through on its way in (Base64 around zlib around
/// JSON, members inside, numbers and pictures at the bottom), so that a failure can name the
/// one that refused it.
enum class DecodeLayer { Base64, Zlib, Json, Member, Value, Picture };

/// The layer's short name: "Base64", "zlib", "JSON", "member", "value", "picture".
constexpr const char* decodeLayerName(DecodeLayer layer) {
    switch (layer) {
    case DecodeLayer::Base64: return "Base64";
    case DecodeLayer::Zlib: return "zlib";
    case DecodeLayer::Json: return "JSON";
    case DecodeLayer::Member: return "member";
    case DecodeLayer::Value: return "value";
    case DecodeLayer::Picture: return "picture";
    }
    return "";
}

} // namespace pelmo
