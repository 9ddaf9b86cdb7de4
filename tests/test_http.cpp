// The HTTP client against scripted servers on real loopback sockets. URLs name port 80, as the
// address check's do; the connector takes each host name to its scripted server's port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedServer.h"
#include "platform/IdHTTP.h"

namespace {

// The host that every single-server test maps to its scripted server, and that every failure
// message is expected to contain.
const std::string kHost = "echo.test";
const std::string kUrl = "http://echo.test:80/";

// Builds a complete 200 reply framed by Content-Length, computed from body.size(); each extra
// header must end in "\r\n" because it is spliced in just before Content-Length. For example,
// Ok("ok") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok".
std::string Ok(const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The message of the failure Get raises; nullopt when Get succeeds.
std::optional<std::string> FailureOf(TIdHTTP& http, const std::string& url) {
  // Only EIdHTTPError is caught, so any other exception escapes and fails the calling test; on
  // success the body is thrown away.
  try {
    http.Get(url);
  } catch (const EIdHTTPError& error) {
    return error.what();
  }
  return std::nullopt;
}

// The value of the request's Cookie line, or "" when it has none.
std::string CookieLineOf(const std::string& request) {
  // The leading "\r\n" anchors the match at the start of a header line, so a header such as
  // "X-Cookie: " does not count.
  const std::string prefix = "\r\nCookie: ";
  const std::size_t at = request.find(prefix);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + prefix.size();
  // When no "\r\n" follows, find gives npos, and substr then takes the rest of the string.
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

// ---- the request on the wire ----

TEST(HttpRequest, IsExactlyTheFixedLinesInTheirOrder) {
  struct Case {
    std::string url;
    std::string request;
  };
  // The expected requests show several things. The Host line keeps the URL's letter case and
  // leaves out ":80". A missing path becomes "/". The query stays on the request line, and the
  // fragment "#top" is never sent.
  const Case cases[] = {
      {"http://echo.test:80/",
       "GET / HTTP/1.1\r\nHost: echo.test\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
      {"http://Echo.Test",
       "GET / HTTP/1.1\r\nHost: Echo.Test\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
      {"http://echo.test:80/ip?format=text#top",
       "GET /ip?format=text HTTP/1.1\r\nHost: echo.test\r\nAccept: text/html, */*\r\n"
       "Accept-Encoding: identity\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh server and client for each case, so the server records exactly this one request.
    ScriptedServer server({{Ok("ok")}});
    TIdHTTP http;
    // Both spellings are mapped, so the mixed-case URL reaches the server whichever spelling the
    // client hands to the connector.
    http.SetConnector(LoopbackConnector({{"echo.test", server.Port()}, {"Echo.Test", server.Port()}}));
    EXPECT_EQ(http.Get(c.url), "ok");
    // Comparing the whole vector checks that there is a single request and that its bytes match,
    // header order included.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{c.request});
  }
}

// ---- replies ----

struct ReplyCase {
  // Used as the gtest parameter name by the generator passed to INSTANTIATE_TEST_SUITE_P, so it
  // must be unique and hold only letters, digits and underscores.
  std::string name;
  std::string reply;
  std::optional<std::string> body;  // nullopt: Get fails
  std::string failureMentions;      // besides the host, which every failure names
};

// A gzip member of "<title>10.0.0.1</title>", NUL bytes included.
const std::string kGzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x29\xc9\x2c\xc9\x49\xb5\x33\x34\xd0\x03"
                           "\x41\x43\x1b\x7d\x08\x1f\x00\x8b\xc5\x41\xde\x17\x00\x00\x00",
                           36);

// Each reply is sent on its own connection. Only 2xx replies without Location succeed, and the
// only interim reply skipped is 100 Continue. The gzip body comes back undecoded. An empty
// failureMentions checks nothing beyond the host, since find("") always matches.
const ReplyCase kReplyCases[] = {
    // Bytes after the end of a framed body must not leak into it.
    {"ContentLength", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhelloEXTRA", "hello", ""},
    {"Chunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;note=first\r\nhello\r\n7\r\n, world\r\n"
     "0\r\nX-Checksum: 1\r\n\r\nEXTRA",
     "hello, world", ""},
    {"ChunkedWinsOverContentLength",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc", ""},
    {"UntilClose", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<b>10.1.2.3</b>\r\n", "<b>10.1.2.3</b>\r\n", ""},
    {"ContinueThenOk", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", ""},
    {"NoContent", "HTTP/1.1 204 No Content\r\n\r\nEXTRA", "", ""},
    {"GzipComesBackRaw",
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 36\r\n\r\n" + kGzipped, kGzipped, ""},
    {"MovedPermanently",
     "HTTP/1.1 301 Moved Permanently\r\nLocation: http://elsewhere.test/\r\nContent-Length: 4\r\n\r\nmove",
     std::nullopt, "HTTP/1.1 301 Moved Permanently"},
    {"Found", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nmoved", std::nullopt, "HTTP/1.1 302 Found"},
    {"NotModified", "HTTP/1.1 304 Not Modified\r\n\r\n", std::nullopt, "HTTP/1.1 304 Not Modified"},
    {"OkWithLocation", "HTTP/1.1 200 OK\r\nLOCATION: /x\r\nContent-Length: 2\r\n\r\nok", std::nullopt,
     "HTTP/1.1 200 OK"},
    {"NotFound", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngone\r\n0\r\n\r\n", std::nullopt,
     "HTTP/1.1 404 Not Found"},
    {"ServerError", "HTTP/1.0 500 Internal Server Error\r\n\r\noops", std::nullopt,
     "HTTP/1.0 500 Internal Server Error"},
    {"OtherInterimReply", "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     std::nullopt, "HTTP/1.1 103 Early Hints"},
    {"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n\r\n", std::nullopt, "SSH-2.0"},
    {"OtherHttpVersion", "HTTP/2 200 OK\r\n\r\nok", std::nullopt, ""},
    {"ClosedWithoutAByte", "", std::nullopt, "closed"},
    {"ClosedMidHeader", "HTTP/1.1 200 OK\r\nContent-Le", std::nullopt, "closed"},
    {"ClosedMidContentLengthBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", std::nullopt, "closed"},
    {"ClosedMidChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", std::nullopt, "closed"},
    {"ClosedBeforeLastChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", std::nullopt,
     "closed"},
    {"ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", std::nullopt, "Content-Length"},
    {"ContentLengthsDisagree", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello", std::nullopt,
     "Content-Length"},
    {"ChunkSizeOverflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx", std::nullopt,
     "chunk size"},
    {"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", std::nullopt, "chunk size"},
    {"ChunkSizeLineTooLong",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(2000, 'x') + "\r\nx\r\n0\r\n\r\n",
     std::nullopt, "chunk size line"},
    {"MalformedHeaderLine", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\nok", std::nullopt, "header"},
};

// Lets gtest print a parameter by its name instead of dumping the reply bytes, some of which are
// long or binary.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class HttpReply : public testing::TestWithParam<ReplyCase> {};

// Each case checks one of two outcomes. A case with a body expects Get to return it exactly. A
// case without one expects Get to raise an error naming the host and the case's mention.
TEST_P(HttpReply, GivesTheBodyOfASuccessAndFailsOtherwise) {
  const ReplyCase& c = GetParam();
  ScriptedServer server({{c.reply}});
  TIdHTTP http;
  http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
  if (c.body) {
    EXPECT_EQ(http.Get(kUrl), *c.body);
  } else {
    const std::optional<std::string> failure = FailureOf(http, kUrl);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(kHost), std::string::npos) << *failure;
    EXPECT_NE(failure->find(c.failureMentions), std::string::npos) << *failure;
  }
  // Exactly one connection per case, so Get neither retries nor opens another connection, even
  // when a reply carries a Location.
  EXPECT_EQ(server.Connections(), 1);
}

// The test names become Replies/HttpReply.GivesTheBodyOfASuccessAndFailsOtherwise/ followed by the
// case name, for example .../Chunked.
INSTANTIATE_TEST_SUITE_P(Replies, HttpReply, testing::ValuesIn(kReplyCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// ---- cookies ----

TEST(HttpCookies, GoBackToTheHostThatSetThemAndToNoOther) {
  // The other host lies under the first, where only a Domain attribute could reach it, and the
  // first tries to plant a cookie for it.
  ScriptedServer setter({{Ok("one", "Set-Cookie: sid=abc; Path=/\r\nSet-Cookie: lang=en\r\n"
                                    "Set-Cookie: planted=1; Domain=www.echo.test\r\n")},
                         {Ok("two")}});
  ScriptedServer other({{Ok("other")}});
  TIdHTTP http;
  http.SetConnector(LoopbackConnector({{"echo.test", setter.Port()}, {"www.echo.test", other.Port()}}));

  // The order matters. The first Get stores the cookies, the second visits the other host, and the
  // third returns to the setter, where the stored cookies must reappear.
  EXPECT_EQ(http.Get("http://echo.test:80/"), "one");
  EXPECT_EQ(http.Get("http://www.echo.test:80/"), "other");
  EXPECT_EQ(http.Get("http://echo.test:80/"), "two");

  ASSERT_EQ(setter.Requests().size(), 2u);
  // The Cookie line comes last among the headers. It joins the cookies in the order they were set,
  // separated by "; ". The cookie whose Domain names another host is not sent back here either.
  EXPECT_EQ(setter.Requests()[1],
            "GET / HTTP/1.1\r\nHost: echo.test\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\nCookie: sid=abc; lang=en\r\n\r\n");
  ASSERT_EQ(other.Requests().size(), 1u);
  // No Cookie line at all reaches the other host, not even the planted one.
  EXPECT_EQ(CookieLineOf(other.Requests()[0]), "");
}

TEST(HttpCookies, EachSetCookieLeadsToTheCookieLineItShould) {
  struct Case {
    std::string setCookie;
    std::string cookieLine;  // on the next request for "/" to the same host; "" for none
  };
  // Cookies that are kept: names and values are trimmed, unknown attributes such as HttpOnly are
  // ignored, and a Domain is matched without regard to case or a leading dot. Cookies that are
  // dropped: Secure ones (the URL is plain http), a foreign or single-label Domain, a Path not
  // covering "/", Max-Age=0, a past expiry, an empty name, and text without '='.
  const Case cases[] = {
      {"sid=abc", "sid=abc"},
      {" sid = abc ; HttpOnly", "sid=abc"},
      {"sid=abc; Domain=.Echo.Test; Path=/", "sid=abc"},
      {"sid=abc; Max-Age=3600", "sid=abc"},
      {"sid=abc; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "sid=abc"},
      // Beyond the year 2262 a date no longer fits the clock's nanosecond time point.
      {"sid=abc; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "sid=abc"},
      {"sid=abc; Expires=9 Jun 4076 0:1:1", "sid=abc"},
      {"sid=abc; Expires=Mon, 01 Jan 1601 00:00:00 GMT", ""},
      {"sid=abc; Secure", ""},
      {"sid=abc; Domain=other.test", ""},
      {"sid=abc; Domain=test", ""},
      {"sid=abc; Path=/elsewhere", ""},
      {"sid=abc; Max-Age=0", ""},
      {"sid=abc; Expires=Thu, 01 Jan 1970 00:00:00 GMT", ""},
      {"=abc", ""},
      {"sid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setCookie);
    ScriptedServer server({{Ok("one", "Set-Cookie: " + c.setCookie + "\r\n")}, {Ok("two")}});
    TIdHTTP http;
    http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
    // The first Get only stores the cookie. The second request is where the Cookie line is read.
    http.Get(kUrl);
    http.Get(kUrl);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(CookieLineOf(server.Requests()[1]), c.cookieLine);
  }
}

TEST(HttpCookies, AFarFutureDateReplacesAHeldCookieAndKeepsIt) {
  ScriptedServer server({{Ok("one", "Set-Cookie: sid=old\r\n")},
                         {Ok("two", "Set-Cookie: sid=new; Expires=Fri, 31 Dec 9999 23:59:59 GMT\r\n")},
                         {Ok("three")}});
  TIdHTTP http;
  http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
  // The requests recorded by the server are what is checked; the bodies returned are not.
  for (int i = 0; i < 4; ++i) http.Get(kUrl);
  ASSERT_EQ(server.Requests().size(), 4u);
  // Reading the year-9999 expiry must neither overflow into the past nor be refused. If it did
  // either, sid=new would be missing here or in the request after.
  EXPECT_EQ(CookieLineOf(server.Requests()[2]), "sid=new");
  EXPECT_EQ(CookieLineOf(server.Requests()[3]), "sid=new");
}

TEST(CookieDate, ReadsTheThreeHttpDateFormsAndAnyYearUpTo9999) {
  // The values are seconds since the Unix epoch, so the three forms of the same instant all give
  // 784111777. 1601-01-01 is the earliest date accepted; one second earlier gives nullopt. Day 32,
  // hour 24, a missing time and free text are refused as well.
  const std::pair<std::string, std::optional<long long>> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
      {"Fri, 31 Dec 1600 23:59:59 GMT", std::nullopt},
      {"Sat, 32 Jan 2000 00:00:00 GMT", std::nullopt},
      {"Sat, 01 Jan 2000 24:00:00 GMT", std::nullopt},
      {"01 Jan 2000", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParseCookieDate(text), seconds) << text;
}

TEST(HttpCookies, LongerPathsComeFirstAndOtherPathsStayAway) {
  ScriptedServer server({{Ok("one", "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/ip\r\n"
                                    "Set-Cookie: c=3; Path=/ipx\r\n")},
                         {Ok("two")}});
  TIdHTTP http;
  http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
  // The first Get, to "/", receives all three cookies; the second goes to /ip/v4.
  http.Get(kUrl);
  http.Get("http://echo.test:80/ip/v4");
  // Path=/ip covers /ip/v4, but /ipx does not, because it is not a prefix ending at a '/'. The
  // longer path's cookie b comes before a.
  EXPECT_EQ(CookieLineOf(server.Requests()[1]), "b=2; a=1");
}

TEST(HttpCookies, AFailedReplyCanDeleteAHeldCookie) {
  // Both ways a server deletes a cookie are tried: Max-Age=0, and an Expires date in the past.
  for (const char* deletion : {"gone=; Max-Age=0", "gone=; Expires=Sun, 06 Nov 1994 08:49:37 GMT"}) {
    SCOPED_TRACE(deletion);
    ScriptedServer server({{Ok("one", "Set-Cookie: gone=1\r\nSet-Cookie: kept=2\r\n")},
                           {"HTTP/1.1 302 Found\r\nLocation: /\r\nSet-Cookie: " + std::string(deletion) + "\r\n\r\n"},
                           {Ok("three")}});
    TIdHTTP http;
    http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
    http.Get(kUrl);
    // The 302 makes Get fail, yet its Set-Cookie is still applied to the jar.
    EXPECT_TRUE(FailureOf(http, kUrl).has_value());
    http.Get(kUrl);
    ASSERT_EQ(server.Requests().size(), 3u);
    // The request that received the 302 still carried both cookies; only the request after it
    // loses the deleted one.
    EXPECT_EQ(CookieLineOf(server.Requests()[1]), "gone=1; kept=2");
    EXPECT_EQ(CookieLineOf(server.Requests()[2]), "kept=2");
  }
}

TEST(HttpCookies, AServerCannotGrowTheJarWithoutEnd) {
  std::string headers;
  // One reply sets 500 distinct cookies, each with a 100-byte value.
  for (int i = 0; i < 500; ++i) headers += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
  ScriptedServer server({{Ok("ok", headers)}});
  TIdHTTP http;
  http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
  http.Get(kUrl);
  ASSERT_FALSE(http.Cookies().empty());
  // The test bounds the jar at 100 cookies but does not fix the exact count kept.
  EXPECT_LE(http.Cookies().size(), 100u);
  // Cookies() keeps the most recently set one at the back, so the cap evicts older cookies rather
  // than refusing new ones.
  EXPECT_EQ(http.Cookies().back().Name, "c499");  // the newest stay
}

// ---- bounded memory ----

constexpr std::size_t kTwentyMegabytes = 20 * 1024 * 1024;

TEST(HttpLimits, AnEndlessBodyKeepsOnlyItsFirstBytes) {
  // One head has no framing, so the body runs until close. The other declares twenty megabytes. In
  // both cases the body must be cut rather than grow memory.
  const std::string heads[] = {"HTTP/1.1 200 OK\r\n\r\n",
                              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTwentyMegabytes) + "\r\n\r\n"};
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    // After the head, the server sends the ten-digit pattern repeated up to twenty megabytes.
    ScriptedServer server({{head, true, "0123456789", kTwentyMegabytes}});
    TIdHTTP http;
    http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
    const std::string body = http.Get(kUrl);
    // An over-long body is cut to exactly BodyKeepLimit bytes and returned; Get does not fail.
    ASSERT_EQ(body.size(), http.BodyKeepLimit);
    EXPECT_EQ(body.substr(0, 12), "012345678901");
    // The last kept byte must be the pattern digit at index (size-1)%10. With a limit of 1000, for
    // example, index 999 gives '9', which shows no bytes were skipped before the cut.
    EXPECT_EQ(body.substr(body.size() - 1), std::string(1, "0123456789"[(body.size() - 1) % 10]));
  }
}

TEST(HttpLimits, AnEndlessHeaderFails) {
  // The first tail makes a single header line that never ends. The second makes well-formed header
  // lines without end. Both must fail with "too long".
  for (const char* tail : {"x", "X-Pad: yyyyyyyy\r\n"}) {
    SCOPED_TRACE(tail);
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nX-Start: ", true, tail, kTwentyMegabytes}});
    TIdHTTP http;
    http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
    const std::optional<std::string> failure = FailureOf(http, kUrl);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("too long"), std::string::npos) << *failure;
  }
}

// ---- reaching the server ----

TEST(HttpConnect, ARefusedConnectionFailsWithTheSystemsReason) {
  int closedPort;
  {
    // Binding to port 0 on loopback gets a free port, and getsockname reads it back. Closing the
    // socket without listen leaves nothing listening there, so a connect to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    ASSERT_TRUE(bound);
    closedPort = ntohs(address.sin_port);
  }
  TIdHTTP http;
  // The connector ignores the URL's host and port and goes to the closed port, passing on the
  // fetch time the client gives it.
  http.SetConnector([closedPort](const std::string&, int, std::chrono::milliseconds fetchTime) {
    return ConnectTcp("127.0.0.1", closedPort, fetchTime);
  });
  const std::optional<std::string> failure = FailureOf(http, kUrl);
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("127.0.0.1"), std::string::npos) << *failure;
  EXPECT_NE(failure->find(std::strerror(ECONNREFUSED)), std::string::npos) << *failure;
  // A failed connect leaves nothing open.
  EXPECT_FALSE(http.Connected());
}

TEST(HttpConnect, AnUnresolvableHostFailsNamingTheHost) {
  TIdHTTP http;  // the real resolver: names under .invalid never resolve
  // The error must name the host that could not be resolved.
  const std::optional<std::string> failure = FailureOf(http, "http://no-such-host.invalid:80/");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("no-such-host.invalid"), std::string::npos) << *failure;
  EXPECT_FALSE(http.Connected());
}

TEST(HttpConnect, AMalformedAddressFailsWithoutConnecting) {
  // Each URL breaks one rule: a CR LF or space in the host, an empty host, a user part, a
  // non-digit, empty or out-of-range port, a space in the path, or a scheme other than http.
  const std::string urls[] = {
      "http://echo.test\r\nX-Injected: 1:80/",
      "http://echo test:80/",
      "http://:80/",
      "http://user@echo.test:80/",
      "http://echo.test:8o/",
      "http://echo.test:/",
      "http://echo.test:99999/",
      "http://echo.test:80/a b",
      "ftp://echo.test:80/",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    int connects = 0;
    TIdHTTP http;
    // The connector counts its calls and throws, so any attempt to connect is both seen and
    // stopped.
    http.SetConnector([&connects](const std::string&, int, std::chrono::milliseconds) -> std::unique_ptr<TIdConnection> {
      ++connects;
      throw EIdHTTPError("unexpected connection");
    });
    EXPECT_TRUE(FailureOf(http, url).has_value());
    // Zero calls shows the URL is checked before any connection is attempted.
    EXPECT_EQ(connects, 0);
  }
}

// ---- the fetch's deadline ----

// Each of these servers would keep a fetch without a deadline going for a minute or for ever.
TEST(HttpDeadline, ASiteThatNeverFinishesFailsAtTheDeadline) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // Each case would run far beyond the deadline. At 1200 bytes sent 50ms apart, for example, a
  // trickle takes 60 seconds, against a deadline of 300ms.
  const Case cases[] = {
      {"accepts and never answers", {"", false}},
      {"trickles its header", {"HTTP/1.1 200 OK\r\nX-Slow: ", false, "x", 1200, 50ms}},
      // A time-out per read would let this one finish with a success after a minute.
      {"trickles its body", {"HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n", false, "x", 1200, 50ms}},
      {"never stops sending", {"HTTP/1.1 200 OK\r\n\r\n", false, "0123456789", std::size_t{1} << 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.reply});
    TIdHTTP http;
    // The deadline covers the whole fetch, not a single read.
    http.FetchDeadline = 300ms;
    http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
    const std::optional<std::string> failure = FailureOf(http, kUrl);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("deadline"), std::string::npos) << *failure;
    // A failed fetch can leave its connection open, so it is closed before the next case builds
    // its server.
    http.Disconnect();
  }
}

TEST(HttpDeadline, AConnectionThatIsNeverAcceptedFailsAtTheDeadline) {
  // With a backlog of 0 the first connection fills the queue; the kernel drops the next one's
  // handshake, so its connect would wait for minutes.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // With a backlog of 0, the queue is full after one pending connection.
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  // Kept alive, and never accepted, for the whole test, so the queue stays full while the client
  // connects.
  const auto queueFiller = ConnectTcp("127.0.0.1", port, std::chrono::seconds(5));

  TIdHTTP http;
  http.FetchDeadline = std::chrono::milliseconds(300);
  http.SetConnector([port](const std::string&, int, std::chrono::milliseconds fetchTime) {
    return ConnectTcp("127.0.0.1", port, fetchTime);
  });
  // The listener is closed only after the fetch, so the client's connect meets a full queue
  // throughout.
  const std::optional<std::string> failure = FailureOf(http, kUrl);
  ::close(listener);
  ASSERT_TRUE(failure.has_value());
  // ETIMEDOUT shows it was the connect itself that was cut off at the deadline.
  EXPECT_NE(failure->find(std::strerror(ETIMEDOUT)), std::string::npos) << *failure;
  EXPECT_FALSE(http.Connected());
}

TEST(HttpDeadline, StartsOnceTheHostHasBeenLookedUp) {
  using namespace std::chrono_literals;
  ScriptedServer server({{Ok("ok")}});
  TIdHTTP http;
  http.FetchDeadline = 1s;
  // A resolver slower than the whole deadline, for a site that answers at once.
  const TIdResolver slowResolver = [&server](const std::string&, int) {
    // 1200ms is longer than the 1s deadline. The fetch can succeed only if time spent resolving is
    // not counted.
    std::this_thread::sleep_for(1200ms);
    return ResolveHost("127.0.0.1", server.Port());
  };
  // The slow resolver is handed to ConnectTcp, so the lookup happens inside the connector.
  http.SetConnector([&slowResolver](const std::string& host, int port, std::chrono::milliseconds fetchTime) {
    return ConnectTcp(host, port, fetchTime, slowResolver);
  });
  EXPECT_EQ(http.Get(kUrl), "ok");
}

// ---- the connection's life ----

TEST(HttpConnection, StaysOpenAfterGetUntilDisconnect) {
  // One success and one failure: the connection must stay open after either.
  const std::string replies[] = {Ok("ok"), "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"};
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    ScriptedServer server({{reply, false}});
    TIdHTTP http;
    http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
    EXPECT_FALSE(http.Connected());
    http.Disconnect();  // nothing open: nothing to do

    // The result is ignored, because the 200 succeeds and the 404 fails; only the open connection
    // matters here.
    FailureOf(http, kUrl);
    EXPECT_TRUE(http.Connected());
    http.Disconnect();
    EXPECT_FALSE(http.Connected());
    // The server sees the client close its one connection.
    EXPECT_TRUE(server.AwaitClientCloses(1));
  }
}

TEST(HttpConnection, GetReplacesAConnectionLeftOpen) {
  ScriptedServer server({{Ok("first"), false}, {Ok("second"), false}});
  TIdHTTP http;
  http.SetConnector(LoopbackConnector({{kHost, server.Port()}}));
  EXPECT_EQ(http.Get(kUrl), "first");
  // The second Get closes the connection the first left open and opens a new one, so the server
  // counts one client close and two connections.
  EXPECT_EQ(http.Get(kUrl), "second");
  EXPECT_TRUE(server.AwaitClientCloses(1));
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpConnection, AFailureWhileClosingEscapesDisconnectAndTheConnectionIsForgotten) {
  ScriptedServer server({{Ok("ok"), false}});
  TIdHTTP http;
  // The wrapped connector gives connections whose closing fails; the test expects Disconnect to
  // raise EIdHTTPError.
  http.SetConnector(FailingCloseConnector(LoopbackConnector({{kHost, server.Port()}})));
  EXPECT_EQ(http.Get(kUrl), "ok");
  EXPECT_THROW(http.Disconnect(), EIdHTTPError);
  // Even though closing threw, the client has forgotten the connection, so a second Disconnect has
  // nothing to do.
  EXPECT_FALSE(http.Connected());
  EXPECT_NO_THROW(http.Disconnect());
  // The socket still closed on the server's side, despite the error.
  EXPECT_TRUE(server.AwaitClientCloses(1));
}

}  // namespace
