#pragma once

// The two web sites that the program opens in the default browser. The
// project has no site of its own yet, so both lie under the reserved
// "example" top-level domain.
namespace web_addresses {
constexpr const char* kMakerSite = "https://korvane.example/";
constexpr const char* kDeveloperSite = "https://fennickworks.example/";
} // namespace web_addresses
