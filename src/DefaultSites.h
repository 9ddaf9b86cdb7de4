// The built-in address-echo sites: "Set Defaults" fills them in and the About text names them.
#pragma once

inline constexpr const char* kDefaultSite1Host = "www.findmyipaddress.com";
inline constexpr const char* kDefaultSite1ShortName = "findmyipaddress";
inline constexpr const char* kDefaultSite1StartMarker = "#<title>Find My IP Address : #";
inline constexpr const char* kDefaultSite1StopMarker = "#</title>#";

inline constexpr const char* kDefaultSite2Host = "www.myipaddress.com";
inline constexpr const char* kDefaultSite2ShortName = "myipaddress";
inline constexpr const char* kDefaultSite2StartMarker = "#<title>My ip address is #";
inline constexpr const char* kDefaultSite2StopMarker = "# The quick#";
