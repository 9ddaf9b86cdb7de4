/*
 * Turns Set-Cookie values into held cookies and picks the held cookies that go with a request.
 * Take parses the name, value and attributes, works out an expiry (clamped by ExpiryAt or the
 * Max-Age code) and stores, replaces or deletes an entry in held_, which keeps creation order. The
 * per-domain and total caps then evict from the front of held_. HeaderFor drops expired entries
 * before matching. Cookies only filters them into the view_ copy.
 */
#include "platform/IdCookieJar.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

#include "platform/IdText.h"

namespace {

using namespace IdText;
using Clock = std::chrono::system_clock;

// A server may set cookies without end; past these the oldest ones go.
constexpr std::size_t kPerDomain = 50;
// Counted over every domain; the entry dropped is the first in held_, the earliest first set,
// since a replacement keeps its place.
constexpr std::size_t kTotal = 300;
// Counts name plus value only; attributes do not count.
constexpr std::size_t kCookieBytes = 4096;
// The longest life a cookie gets, so that no Max-Age or date can overflow the clock.
constexpr std::chrono::seconds kLongestLife{400LL * 24 * 60 * 60};

bool IsIPv4Address(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !IsIPv4Address(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Cookie path "/docs" matches "/docs" and "/docs/a" but not "/docsx". Take stores only paths
// starting with '/', so cookiePath is never empty here.
bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (!requestPath.starts_with(cookiePath)) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

// "/a/b/c" gives "/a/b"; "/a", "" and "x" give "/".
std::string DefaultPath(std::string_view requestPath) {
  const std::size_t slash = requestPath.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(requestPath.substr(0, slash));
}

// Tab passes; bytes from 0x80 up pass as well.
bool HasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// The expiry for an Expires date, worked out in seconds before it meets the clock's time point,
// which cannot hold dates before 1677 or after 2262.
Clock::time_point ExpiryAt(long long date, Clock::time_point now) {
  // Whole seconds, cut toward zero, to compare with the date's whole seconds.
  const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The earliest time point counts as expired by Held::Expired, so Take deletes the matching held
  // cookie.
  if (date <= nowSeconds) return Clock::time_point::min();
  // A date 500 days ahead ends up at now plus 400 days.
  if (date - nowSeconds >= kLongestLife.count()) return now + kLongestLife;
  return Clock::time_point(std::chrono::seconds(date));
}

}  // namespace

// Splits the text at delimiters and tries each token as time, day, month, then year, filling each
// field once. Colon is not a delimiter, so "08:49:37" stays one token. In "Sun, 06 Nov 1994
// 08:49:37 GMT", "Sun" and "GMT" match nothing, "06" is the day and "1994" fails the two-digit day
// test, so it becomes the year.
std::optional<long long> ParseCookieDate(std::string_view text) {
  const auto delimiter = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
           (b >= 0x7B && b <= 0x7E);
  };
  constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && delimiter(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !delimiter(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) continue;

    int h, m, s;
    char rest;
    // A fourth conversion by %c means bytes trail the seconds, giving 4 and rejecting the token;
    // "8:9:7" is accepted.
    if (!hour && std::sscanf(std::string(token).c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &rest) == 3) {
      hour = h, minute = m, second = s;
    } else if (!day && token.size() <= 2 && AllDigits(token)) {
      day = std::stoi(std::string(token));
    } else if (const auto* name = std::find(std::begin(kMonths), std::end(kMonths), Lower(token.substr(0, 3)));
               !month && token.size() >= 3 && name != std::end(kMonths)) {
      // Index 0 to 11, as tm_mon expects; only the first three letters are compared, so "November"
      // also matches.
      month = static_cast<int>(name - std::begin(kMonths));
    } else if (!year && token.size() >= 2 && token.size() <= 4 && AllDigits(token)) {
      year = std::stoi(std::string(token));
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  // The day is not checked against the month's length; timegm normalises, so a 31st of February
  // rolls into March.
  if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  // Zero-initialised, so tm_isdst and the other unset fields are 0.
  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  // Seconds, not the clock's time point: years up to 9999 fit them, while the time point of the
  // system clock ends in the year 2262.
  return static_cast<long long>(::timegm(&fields));
}


// The first ';' ends the name=value pair. A later attribute of the same name overrides an earlier
// one.
void TIdCookieJar::Take(std::string_view setCookie, const std::string& host, std::string_view requestPath) {
  const Clock::time_point now = Clock::now();
  const std::size_t pairEnd = setCookie.find(';');
  const std::string_view pair = setCookie.substr(0, pairEnd);
  const std::size_t equals = pair.find('=');
  // A pair without '=' drops the whole line.
  if (equals == std::string_view::npos) return;
  Held held;
  held.cookie.Name = std::string(Trim(pair.substr(0, equals)));
  held.cookie.Value = std::string(Trim(pair.substr(equals + 1)));
  if (held.cookie.Name.empty() || held.cookie.Name.size() + held.cookie.Value.size() > kCookieBytes ||
      HasControlBytes(held.cookie.Name) || HasControlBytes(held.cookie.Value)) {
    return;
  }

  std::string domain;
  std::string path;
  std::optional<Clock::time_point> maxAgeExpiry;
  std::optional<Clock::time_point> expires;
  std::string_view attributes = pairEnd == std::string_view::npos ? "" : setCookie.substr(pairEnd + 1);
  while (!attributes.empty()) {
    const std::size_t end = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, end);
    attributes = end == std::string_view::npos ? "" : attributes.substr(end + 1);
    const std::size_t eq = attribute.find('=');
    const std::string_view name = Trim(attribute.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? "" : Trim(attribute.substr(eq + 1));
    if (EqualsIgnoringCase(name, "Domain") && !value.empty()) {
      // An empty Domain value was skipped above. The leading dot is dropped and the value
      // lower-cased to compare with the lower-case host.
      domain = Lower(value.front() == '.' ? value.substr(1) : value);
    } else if (EqualsIgnoringCase(name, "Path")) {
      path = std::string(value);
    } else if (EqualsIgnoringCase(name, "Max-Age")) {
      const bool negative = value.starts_with('-');
      // Non-numeric text is skipped and keeps any earlier Max-Age. "-5" and "0" expire at once;
      // huge values clamp to 400 days.
      const std::optional<std::uint64_t> seconds = ParseDecimal(negative ? value.substr(1) : value);
      if (!seconds) continue;
      const auto life = std::chrono::seconds(std::min<std::uint64_t>(*seconds, kLongestLife.count()));
      maxAgeExpiry = (negative || *seconds == 0) ? Clock::time_point::min() : now + life;
    } else if (EqualsIgnoringCase(name, "Expires")) {
      // An unreadable date is ignored.
      if (const auto date = ParseCookieDate(value)) expires = ExpiryAt(*date, now);
    } else if (EqualsIgnoringCase(name, "Secure")) {
      held.cookie.Secure = true;
    }
  }

  if (domain.empty()) {
    // HostOnly stays true, so only this exact host gets the cookie back.
    held.cookie.Domain = host;
  } else {
    // A bare name other than the host itself ("com") would hand the cookie to every site under it.
    if (!DomainMatches(host, domain) || (domain != host && domain.find('.') == std::string::npos)) return;
    held.cookie.Domain = domain;
    held.cookie.HostOnly = false;
  }
  // "Path=docs" on a request for "/a/b" falls back to "/a".
  held.cookie.Path = path.starts_with('/') ? path : DefaultPath(requestPath);
  // Max-Age wins over Expires whatever their order; with neither the cookie lasts the run.
  held.expiry = maxAgeExpiry ? maxAgeExpiry : expires;

  // Identity is name, domain and path together: the same name under another path is a second
  // cookie.
  const auto same = std::find_if(held_.begin(), held_.end(), [&](const Held& old) {
    return old.cookie.Name == held.cookie.Name && old.cookie.Domain == held.cookie.Domain &&
           old.cookie.Path == held.cookie.Path;
  });
  if (held.Expired(now)) {
    if (same != held_.end()) held_.erase(same);
    return;
  }
  if (same != held_.end()) {
    *same = std::move(held);  // keeps the old cookie's place, and so its creation order
    return;
  }
  // Copied before the move empties held.
  const std::string newDomain = held.cookie.Domain;
  held_.push_back(std::move(held));
  const auto inDomain = [&](const Held& c) { return c.cookie.Domain == newDomain; };
  // Each Take adds at most one cookie, so one removal restores the cap; the first match in held_
  // is that domain's earliest.
  if (static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), inDomain)) > kPerDomain) {
    held_.erase(std::find_if(held_.begin(), held_.end(), inDomain));
  }
  if (held_.size() > kTotal) held_.erase(held_.begin());
}

// Drops expired entries first, so none is sent and held_ shrinks as a side effect.
std::string TIdCookieJar::HeaderFor(const std::string& host, std::string_view requestPath) {
  DropExpired();
  std::vector<const TIdCookie*> chosen;
  for (const Held& held : held_) {
    const TIdCookie& c = held.cookie;
    // Host-only cookies need the exact host; the others also go to subdomains.
    const bool domainOk = c.HostOnly ? host == c.Domain : DomainMatches(host, c.Domain);
    if (domainOk && !c.Secure && PathMatches(requestPath, c.Path)) chosen.push_back(&c);
  }
  // Longer paths first; the stable sort keeps creation order among equal lengths.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const TIdCookie* a, const TIdCookie* b) { return a->Path.size() > b->Path.size(); });
  std::string header;
  for (const TIdCookie* c : chosen) {
    if (!header.empty()) header += "; ";
    // Gives "a=1; b=2" for two chosen cookies.
    header += c->Name + "=" + c->Value;
  }
  return header;
}

// view_ is rebuilt on every call, so a reference from an earlier call sees the newest contents.
// Expired entries are only skipped, as this const method cannot erase them.
const std::vector<TIdCookie>& TIdCookieJar::Cookies() const {
  const Clock::time_point now = Clock::now();
  view_.clear();
  for (const Held& held : held_) {
    if (!held.Expired(now)) view_.push_back(held.cookie);
  }
  return view_;
}

void TIdCookieJar::DropExpired() {
  const Clock::time_point now = Clock::now();
  std::erase_if(held_, [&](const Held& held) { return held.Expired(now); });
}
