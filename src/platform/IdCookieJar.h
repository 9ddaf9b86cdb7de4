// The cookies an HTTP client holds for the run, by the rules of RFC 6265: what a Set-Cookie line
// stores, and which held cookies go with a later request.
//
// Whatever servers send, the jar stays bounded (50 cookies a domain, 300 in all, the oldest going
// first; 4096 bytes a cookie) and no cookie lives longer than 400 days, so no date or Max-Age, however
// large, can overflow the clock. A cookie with the Secure attribute is kept but never sent, as the
// client speaks plain HTTP only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TIdCookie {
  std::string Name;
  std::string Value;
  std::string Domain;  // lower case, no leading dot
  std::string Path;
  bool HostOnly = true;
  bool Secure = false;
};

// A cookie date (RFC 6265 section 5.1.1) as seconds since 1970, UTC; nullopt when the text is not one.
std::optional<long long> ParseCookieDate(std::string_view text);

class TIdCookieJar {
public:
  // Takes one Set-Cookie value from a reply to `host` (lower case) for `requestPath`. A cookie that
  // is already expired deletes the held one of the same name, domain and path.
  void Take(std::string_view setCookie, const std::string& host, std::string_view requestPath);
  // "n1=v1; n2=v2" for the cookies that go with a request, or empty when none does.
  std::string HeaderFor(const std::string& host, std::string_view requestPath);
  // The cookies held and not yet expired, in the order they were first set.
  const std::vector<TIdCookie>& Cookies() const;

private:
  using Clock = std::chrono::system_clock;
  struct Held {
    TIdCookie cookie;
    std::optional<Clock::time_point> expiry;  // none: kept for the whole run
    bool Expired(Clock::time_point now) const { return expiry && *expiry <= now; }
  };

  void DropExpired();

  std::vector<Held> held_;  // in creation order
  mutable std::vector<TIdCookie> view_;
};
