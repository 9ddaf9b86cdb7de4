// One address check: the main site, and the alternative site only when the main one fails.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ScriptedServer.h"
#include "TestSupport.h"

namespace {

// The settings (refresh 20, no auto-logging) are written before CreateForms so the window loads
// them at creation. Each test then points the window's HTTP client at its own scripted servers.
class AddressCheck : public FormTest {
protected:
  void SetUp() override {
    WriteFile(SettingsPath(), SettingsText(20, false));
    CreateForms();
  }
};

// Each case builds fresh servers, so the alternative's connection count belongs to that case
// alone. A count of 0 shows the alternative was never asked when the main site gave a usable
// address.
TEST_F(AddressCheck, AsksTheAlternativeSiteOnlyWhenTheMainOneFails) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::optional<ScriptedReply> mainReply;  // nullopt: the main site cannot be resolved
    std::string altReply;
    std::string result;
    // How many times the alternative server is connected to: 0 when the main reply is enough, 1
    // otherwise.
    int altConnections;
  };
  // The main site fails in several ways here: a non-200 status even with a good title, a redirect,
  // a page showing the failure text, a page without the marker, no resolution, silence, and a page
  // too slow to finish. Each must fall through to the alternative. In the last case both fail, so
  // the result is Disconnected.
  const Case cases[] = {
      {"main answers", ScriptedReply{EchoPage("11.11.11.11")}, EchoPage("22.22.22.22"), "11.11.11.11", 0},
      {"main not found",
       ScriptedReply{HttpReply("HTTP/1.1 404 Not Found", "<title>My IP is 11.11.11.11</title>")},
       EchoPage("22.22.22.22"), "22.22.22.22", 1},
      {"main redirects",
       ScriptedReply{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n"},
       EchoPage("22.22.22.22"), "22.22.22.22", 1},
      {"main page shows the failure text", ScriptedReply{EchoPage("Disconnected")}, EchoPage("22.22.22.22"),
       "22.22.22.22", 1},
      {"main page without the marker", ScriptedReply{HttpReply("HTTP/1.1 200 OK", "<title>Hello</title>")},
       EchoPage("22.22.22.22"), "22.22.22.22", 1},
      {"main cannot be resolved", std::nullopt, EchoPage("22.22.22.22"), "22.22.22.22", 1},
      {"main never answers", ScriptedReply{"", false}, EchoPage("22.22.22.22"), "22.22.22.22", 1},
      {"main trickles its page",
       ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n<title>My IP is ", false, "1", 1200, 50ms},
       EchoPage("22.22.22.22"), "22.22.22.22", 1},
      {"both fail", ScriptedReply{HttpReply("HTTP/1.1 500 Oops", "")}, EchoPage("1.2.3"), Disconnected, 1},
  };
  // This bounds how long the silent and trickling main sites can hold a check before it gives up
  // on them.
  form->IdHTTP->FetchDeadline = 300ms;
  for (const Case& c : cases) {
    // With no main reply the server is still given a default reply, but the connector below never
    // routes to it.
    ScriptedServer mainSite({c.mainReply.value_or(ScriptedReply{})});
    ScriptedServer altSite({{c.altReply}});
    if (c.mainReply) {
      UseLoopbackSites(*form, mainSite, altSite);
    } else {
      // Only alt.test is mapped, so main.test cannot be resolved.
      form->IdHTTP->SetConnector(LoopbackConnector({{"alt.test", altSite.Port()}}));
    }
    // The returned address must also be stored in CurrentWANIP. CurrentStatus is chosen by whether
    // that result is Disconnected.
    EXPECT_EQ(Access().CheckWANIP(), c.result) << c.name;
    EXPECT_EQ(Access().CurrentWANIP(), c.result) << c.name;
    EXPECT_EQ(Access().CurrentStatus(),
              c.result == Disconnected ? "Disconnection Started" : "Connection Started with WAN IP :")
        << c.name;
    EXPECT_EQ(altSite.Connections(), c.altConnections) << c.name;
    // The client must have closed its connection after every case, the failing ones included.
    EXPECT_FALSE(form->IdHTTP->Connected()) << c.name << ": no connection outlives a check";
  }
}

TEST_F(AddressCheck, SendsTheSiteTextAsHostAndUsesTheStrippedMarkers) {
  ScriptedServer mainSite({{HttpReply("HTTP/1.1 200 OK", "xx[ 10.0.0.1 ]yy")}});
  ScriptedServer altSite({{EchoPage("22.22.22.22")}});
  UseLoopbackSites(*form, mainSite, altSite);
  form->EditStartParse1->SetText("#[#");
  form->EditEndParse1->SetText("#]#");
  EXPECT_EQ(Access().CheckWANIP(), " 10.0.0.1 ");
  ASSERT_EQ(mainSite.Requests().size(), 1u);
  // 39 bytes cover "GET / HTTP/1.1\r\n" (16), "Host: main.test\r\n" (17) and "Accept" (6).
  EXPECT_EQ(mainSite.Requests()[0].substr(0, 39), "GET / HTTP/1.1\r\nHost: main.test\r\nAccept");
}

// Closing the connection fails in the wrapping connector. The EIdHTTPError must leave CheckWANIP
// before it updates status or address and before the alternative is asked.
TEST_F(AddressCheck, AFailureWhileClosingEscapesAndLeavesTheFieldsAlone) {
  ScriptedServer mainSite({{EchoPage("11.11.11.11")}});
  ScriptedServer altSite({{EchoPage("22.22.22.22")}});
  form->IdHTTP->SetConnector(
      FailingCloseConnector(LoopbackConnector({{"main.test", mainSite.Port()}, {"alt.test", altSite.Port()}})));
  // Known values are set first, so any update by the failed check would show.
  Access().CurrentStatus() = "Pellwick Started";
  Access().CurrentWANIP() = "";
  EXPECT_THROW(Access().CheckWANIP(), EIdHTTPError);
  EXPECT_EQ(Access().CurrentStatus(), "Pellwick Started");
  EXPECT_EQ(Access().CurrentWANIP(), "");
  EXPECT_EQ(altSite.Connections(), 0);
}

}  // namespace
