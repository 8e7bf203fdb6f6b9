// The script bridge and the cookie gate on a scripted web view: the wire format, who may post,
// the cookie table, the gateway base, and answers that reach the page as arguments.

#include "ContainerFixture.hpp"

#include "Classes/OBBridgeRequest.hpp"
#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/Foundation/Log.hpp"

using namespace ombrix;

namespace {

// The page every container starts on; open() loads a further page only when asked for something
// other than this one.
const std::string kStart = "https://www.example.com/flow";

// Container tests whose launchers record instead of showing anything: each face request served
// appends its codes, and each contacts request adds one to a count.
class Bridge : public ContainerFixture {
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        Ombrix::setLivenessLauncher([this](const std::optional<nlohmann::json>& codes) { faceRequests_.push_back(codes); });
        Ombrix::setContactPickerLauncher([this] { ++contactRequests_; });
    }

    // A container showing `pageURL` (started from kStart).
    std::shared_ptr<OBMainViewController> open(const std::string& pageURL = kStart)
    {
        // The container always starts from kStart with recorder() as its host callback; settle()
        // lets the presentation finish before the container on top is taken.
        Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
        settle();
        auto container = topContainer();
        if (pageURL != kStart) {
            // Another page is loaded into the same web view, so the container's start stays kStart
            // while the page shown is pageURL.
            scripted(container)->loadRequest(URLRequest(pageURL));
            settle();
        }
        return container;
    }

    void post(const std::shared_ptr<OBMainViewController>& container, const nlohmann::json& body,
              std::optional<FrameInfo> frame = std::nullopt)
    {
        // Messages go to the "ombsdk" handler; without a frame they are stamped as the main frame
        // of the page now shown, which needs the web view to have a URL. settle() afterwards lets
        // the handling, and any launcher it calls, finish before the caller checks.
        auto web = scripted(container);
        web->postScriptMessage("ombsdk", body, frame.value_or(ScriptedWebView::mainFrame(*web->URL())));
        settle();
    }

    std::vector<std::optional<nlohmann::json>> faceRequests_;
    int contactRequests_ = 0;
};

} // namespace

TEST_F(Bridge, WireFormat)
{
    auto container = open();
    struct Row {
        const char* name;
        nlohmann::json body;
        size_t faces;
        std::optional<nlohmann::json> codes;
    };
    const nlohmann::json codes = {1, 2};
    // A body may be a JSON object or the text of one; data may be JSON or text holding JSON. The
    // method "face" is always served, with codes only when data parses, so "[1," launches with
    // none. A top level that is no object, a method missing, not a string or unknown, and "track"
    // launch nothing.
    const Row rows[] = {
        {"object body, array data", {{"method", "face"}, {"data", codes}}, 1, codes},
        {"JSON text body", R"({"method":"face","data":[1,2]})", 1, codes},
        {"data as JSON text", {{"method", "face"}, {"data", "[1,2]"}}, 1, codes},
        {"data text that is no JSON", {{"method", "face"}, {"data", "[1,"}}, 1, std::nullopt},
        {"no data", {{"method", "face"}}, 1, std::nullopt},
        {"track", {{"method", "track"}, {"data", {{"e", 1}}}}, 0, std::nullopt},
        {"unknown method", {{"method", "pay"}}, 0, std::nullopt},
        {"no method", {{"data", codes}}, 0, std::nullopt},
        {"method not a string", {{"method", 7}}, 0, std::nullopt},
        {"top level an array", nlohmann::json::array({"face"}), 0, std::nullopt},
        {"text of an array", R"(["face"])", 0, std::nullopt},
        {"text that is no JSON", "method=face", 0, std::nullopt},
        {"a number", 42, 0, std::nullopt},
        {"null", nullptr, 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row so the count covers only this row's message.
        faceRequests_.clear();
        post(container, row.body);
        // ASSERT ends the test on a miscount, so front() is read only when one request was
        // recorded.
        ASSERT_EQ(faceRequests_.size(), row.faces);
        if (row.faces) {
            EXPECT_EQ(faceRequests_.front(), row.codes);
        }
    }
    // The contacts launcher takes no data, so the "ignored" text does not keep it from running.
    post(container, {{"method", "contacts"}, {"data", "ignored"}});
    EXPECT_EQ(contactRequests_, 1);
}

// Alerts use a handler of their own; toasts are found as ProgressHUD views on the window and read
// from their details label.
TEST_F(Bridge, AlertsShowToastsOfTextOnly)
{
    auto container = open();
    auto web = scripted(container);
    auto toastTexts = [&] {
        std::vector<std::string> texts;
        for (const auto& view : window_->subviews())
            if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view))
                texts.push_back(hud->detailsLabel()->text().value_or(""));
        return texts;
    };
    // Of the three bodies only the string gives a toast; the object and the number are dropped.
    web->postScriptMessage("alert", "请先登录", ScriptedWebView::mainFrame(kStart));
    web->postScriptMessage("alert", {{"text", "x"}}, ScriptedWebView::mainFrame(kStart)); // not text: ignored
    web->postScriptMessage("alert", 3, ScriptedWebView::mainFrame(kStart));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"请先登录"});
    // At 1.9 s the toast is still there; 0.2 s more passes 2 s, and a further 0.35 s, the step
    // settle() uses for transitions, lets it go, after which none is left.
    clock_->advance(1.9);
    turn();
    EXPECT_EQ(toastTexts().size(), 1u);
    clock_->advance(0.2);
    turn();
    clock_->advance(0.35);
    turn();
    EXPECT_TRUE(toastTexts().empty()) << "shown for 2 seconds";
}

TEST_F(Bridge, GateTable)
{
    // "example.net" becomes a product web domain for the rows below.
    Settings::shared().set(OmbrixSettings::kWebDomains, "example.net");
    struct Row {
        const char* name;
        std::string page;
        bool mainFrame;
        bool answered;
    };
    const Row rows[] = {
        {"the start page", kStart, true, true},
        {"another host of the site", "https://pay.example.com/x", true, true},
        {"a product web domain", "https://h5.example.net/x", true, true},
        {"a look-alike host", "https://www.example.com.evil.org/x", true, false},
        {"a suffix look-alike", "https://notexample.com/x", true, false},
        {"another site", "https://evil.org/x", true, false},
        {"an iframe of the site", kStart, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for each row so that a token stored by an earlier row cannot make a refused row
        // look answered.
        Ombrix::resetProcessStateForTesting();
        faceRequests_.clear();
        auto container = open(row.page);
        auto web = scripted(container);
        // The cookie script answers with this text and no error.
        web->setScriptResult("document.cookie", {nlohmann::json("token=T1; appid=A1"), std::nullopt});
        Log::Capture log;
        post(container, {{"method", "face"}, {"data", {4}}},
             row.mainFrame ? ScriptedWebView::mainFrame(row.page) : ScriptedWebView::subFrame(row.page));
        EXPECT_EQ(faceRequests_.size(), row.answered ? 1u : 0u);
        // The token enters the shared context only when the message was taken: cookies are read
        // for accepted messages alone.
        auto& context = Ombrix::shareInstance()->ckDict();
        EXPECT_EQ(context.count("token"), row.answered ? 1u : 0u) << "a refused page changes nothing";
        // Every row scans the log for the token's value, and a refused row must also write
        // "refused".
        EXPECT_EQ(log.text().find("T1"), std::string::npos) << "no cookie value is logged";
        if (!row.answered) {
            EXPECT_NE(log.text().find("refused"), std::string::npos);
        }
    }
}

TEST_F(Bridge, PageOfAnotherSiteCannotSpeakThroughTheTopFrame)
{
    // The top frame has navigated to another site: its messages are refused too.
    auto container = open("https://evil.org/landing");
    post(container, {{"method", "face"}}, ScriptedWebView::mainFrame("https://evil.org/landing"));
    // A close message would reach the host through recorder(), so an empty callbacks_ shows it was
    // refused as well.
    post(container, {{"method", "close"}}, ScriptedWebView::mainFrame("https://evil.org/landing"));
    EXPECT_TRUE(faceRequests_.empty());
    EXPECT_TRUE(callbacks_.empty());
}

TEST_F(Bridge, CookieTable)
{
    // Each row pairs a cookie text with the value expected for "token"; in "x=token=z" the text
    // token sits only inside the value of x, and an empty text gives no value at all.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"token=a; xtoken=b", "a"},          // whole names only
        {"xtoken=b; token=a", "a"},
        {"token=a; token=c", "c"},           // the last one wins
        {"TOKEN=up", "up"},                  // names compare without case
        {"token=; appid=1", ""},             // empty value
        {"a=1;token=v%20w;b=2", "v%20w"},    // stored as it appears
        {"token=a b", "a"},                  // a value ends at a blank
        {"x=token=z", std::nullopt},
        {"mytoken=z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, value] : rows)
        EXPECT_EQ(OBMainViewController::getCookieItemWithName("token", text), value) << text;
}

TEST_F(Bridge, CookiesFillTheContextAndApihostKeepsThePort)
{
    // The page has a port, and a query whose value must not reach the log.
    auto container = open("https://pay.example.com:8443/order?ticket=SECRET");
    auto web = scripted(container);
    auto& context = Ombrix::shareInstance()->ckDict();
    // Entries set beforehand show what cookies leave alone: an empty token keeps "old", and the
    // unknown cookie xomb neither replaces nor joins "omb".
    context["token"] = "old";
    context["omb"] = "keep";
    web->setScriptResult("document.cookie",
                         {nlohmann::json("appid=A1; tenantid=T2; deviceid=D3; timestamp=4; token=; platform=app; "
                                         "channelapp=ca; channelname=cn; entryId=E9; xomb=no"),
                          std::nullopt});
    Log::Capture log;
    post(container, {{"method", "face"}});
    ASSERT_EQ(faceRequests_.size(), 1u);
    // Every known cookie is copied, token stays "old", omb stays, xomb is absent, and apihost is
    // the page's scheme, host and port without path or query.
    const Ombrix::GatewayContext expected = {
        {"appid", "A1"},     {"tenantid", "T2"},    {"deviceid", "D3"},    {"timestamp", "4"},
        {"token", "old"},    {"platform", "app"},   {"omb", "keep"},       {"channelapp", "ca"},
        {"channelname", "cn"}, {"entryId", "E9"},   {"apihost", "https://pay.example.com:8443"}};
    EXPECT_EQ(context, expected);
    // No cookie value and not the query's ticket appears in the log; only the cookie names are
    // written, in the order of the text.
    for (const char* secret : {"A1", "D3", "E9", "SECRET"})
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
    EXPECT_NE(log.text().find("appid, tenantid, deviceid"), std::string::npos) << "the names found are logged";

    // A cookie text that cannot be read leaves the context as it was, and the request goes on.
    web->setScriptResult("document.cookie", {std::nullopt, Error{WKErrorDomain, WKError::JavaScriptExceptionOccurred, "x"}});
    post(container, {{"method", "face"}});
    // The second face request is still launched, making two, with the context unchanged.
    EXPECT_EQ(faceRequests_.size(), 2u);
    EXPECT_EQ(context, expected);
}

TEST_F(Bridge, AnswersReachThePageAsArguments)
{
    auto container = open();
    auto web = scripted(container);
    // Posts a face request and returns the request the shared instance now holds for its answer.
    auto askFace = [&] {
        post(container, {{"method", "face"}, {"data", {1}}});
        return Ombrix::shareInstance()->liveNessCheckCallback();
    };
    // The text holds a quote, parentheses, a semicolon, a backslash, a newline, U+2028, a closing
    // script tag, a double quote and Chinese characters, each of which would end or break a string
    // pasted into script text.
    const std::string hostile = "x'); alert(1); ('\\\n\u2028</script>\"张三";
    auto first = askFace();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->answer(Ombrix::faceAnswerData(1, "https://cdn.example.com/a.jpeg")));
    // A second answer to the same request returns false and sends nothing.
    EXPECT_FALSE(first->answer(Ombrix::faceAnswerData(0, ""))) << "a request is answered once";
    auto second = askFace();
    ASSERT_TRUE(second);
    // A new face message makes a new request object rather than reusing the answered one.
    ASSERT_NE(second, first);
    second->answer(Ombrix::faceAnswerData(1, hostile));
    post(container, {{"method", "contacts"}});
    auto contacts = Ombrix::shareInstance()->contackInfoCallback();
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->method(), "contacts");
    contacts->answer(Ombrix::contactsAnswerData(hostile, "13800000000"));
    settle();
    // Every answer runs the same fixed body, return onNativeCall(a), with the answer's JSON text
    // passed as the argument a, so nothing a page receives becomes part of the script.
    const auto& calls = web->asyncCalls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls)
        EXPECT_EQ(call.body, "return onNativeCall(a);");
    EXPECT_EQ(calls[0].arguments, nlohmann::json({{"a", R"({"method":"face","data":{"code":1,"url":"https://cdn.example.com/a.jpeg"}})"}}))
        << "ordinary answers stay as they were";
    const auto answer = nlohmann::json::parse(calls[1].arguments["a"].get<std::string>());
    EXPECT_EQ(answer["data"]["url"], hostile) << "the page's JSON.parse gives the value back";
    const auto contact = nlohmann::json::parse(calls[2].arguments["a"].get<std::string>());
    EXPECT_EQ(contact, nlohmann::json({{"method", "contacts"}, {"data", {{"name", hostile}, {"phone", "13800000000"}}}}));
    EXPECT_EQ(OBBridgeRequest::answerText("contacts", Ombrix::contactsAnswerData("张三", "138")),
              R"({"method":"contacts","data":{"name":"张三","phone":"138"}})");
    // No answer went out through evaluated scripts: the last one, if there is any, does not call
    // onNativeCall.
    EXPECT_TRUE(web->evaluatedScripts().empty() || web->evaluatedScripts().back().find("onNativeCall") == std::string::npos);

    // A page that has gone away gets nothing, and nothing breaks: its request ended with it.
    auto last = askFace();
    std::weak_ptr<OBMainViewController> weak = container;
    container->backButton()->tap();
    container.reset();
    web.reset();
    settle();
    // The request closed with its page, and answering it returns false.
    EXPECT_FALSE(last->isOpen());
    EXPECT_FALSE(last->answer(Ombrix::faceAnswerData(0, "")));
    settle();
}

TEST_F(Bridge, AnswersGoOnlyToTheDocumentThatAsked)
{
    // Between the request and its answer the web view may show another document: a page of
    // another site, another page of the same site, the same page loaded anew. The request ends
    // when the document that asked goes, so none of them hears the answer, and the log keeps
    // its contents to itself.
    struct Row {
        const char* name;
        std::function<void(ScriptedWebView&)> meanwhile;
        bool delivered;
    };
    // Loading any document, another site, another page or the same URL anew, ends the request; a
    // navigation that fails before committing, cancelled or interrupted by policy, leaves the
    // document and its request in place.
    const Row rows[] = {
        {"still shown", [](ScriptedWebView&) {}, true},
        {"another site", [](ScriptedWebView& web) { web.loadRequest(URLRequest("https://evil.org/x")); }, false},
        {"another page of the site", [](ScriptedWebView& web) { web.loadRequest(URLRequest("https://pay.example.com/y")); }, false},
        {"reloaded", [](ScriptedWebView& web) { web.reload(); }, false},
        {"the same URL anew", [](ScriptedWebView& web) { web.loadRequest(URLRequest(kStart)); }, false},
        {"a navigation cancelled before it committed",
         [](ScriptedWebView& web) {
             web.failNextNavigation(NavigationError{URLError::error(URLError::Cancelled), "https://evil.org/"});
             web.loadRequest(URLRequest("https://evil.org/"));
         },
         true},
        // A link to a 204 answer or to a download: the engine ends it interrupted by its policy,
        // and the page stays.
        {"a navigation interrupted by the engine's policy",
         [](ScriptedWebView& web) {
             web.failNextNavigation(NavigationError{{WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange,
                                                     "Frame load interrupted"},
                                                    "https://www.example.com/no-content"});
             web.loadRequest(URLRequest("https://www.example.com/no-content"));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Ombrix::resetProcessStateForTesting();
        auto container = open();
        auto web = scripted(container);
        // Both requests are tried in turn on each row, contacts first, each on its own document.
        for (const char* method : {"contacts", "face"}) {
            SCOPED_TRACE(method);
            post(container, {{"method", method}});
            auto request = std::string(method) == "face" ? Ombrix::shareInstance()->liveNessCheckCallback()
                                                         : Ombrix::shareInstance()->contackInfoCallback();
            ASSERT_TRUE(request);
            // Counted before the navigation so only this answer's call is measured.
            const size_t before = web->asyncCalls().size();
            Log::Capture log;
            row.meanwhile(*web);
            settle();
            EXPECT_EQ(request->isOpen(), row.delivered);
            // Contact data serves as the answer for both methods; only whether it is taken is
            // checked, and it is taken exactly when the request is still open.
            EXPECT_EQ(request->answer(Ombrix::contactsAnswerData("Secret Name", "13912345678")), row.delivered);
            settle();
            EXPECT_EQ(web->asyncCalls().size(), before + (row.delivered ? 1 : 0));
            // Neither the name nor the phone's leading digits may appear in the log, delivered or
            // not.
            EXPECT_EQ(log.text().find("Secret"), std::string::npos);
            EXPECT_EQ(log.text().find("139"), std::string::npos);
            if (!row.delivered) {
                // The log names the method whose request ended.
                EXPECT_NE(log.text().find(std::string(method) + " request ended: the page that asked is no longer shown"),
                          std::string::npos);
            }
            // Back to the start page for the next method: a document of its own.
            web->loadRequest(URLRequest(kStart));
            settle();
        }
    }
}

TEST_F(Bridge, ASameDocumentNavigationIsNoDeparture)
{
    // While an image of the page still loads, the page moves its address without leaving its
    // document: what it asks then is served, and its answer reaches it.
    const char* const steps[] = {
        "https://www.example.com/flow/card", // pushState or replaceState
        "https://www.example.com/flow#card", // a fragment
    };
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        Ombrix::resetProcessStateForTesting();
        faceRequests_.clear();
        contactRequests_ = 0;
        auto container = open();
        auto web = scripted(container);
        // Holding the finish keeps the reload in flight, as isLoading confirms, so the move within
        // the document happens during a load.
        web->holdNavigationFinish(true);
        web->reload();
        settle();
        ASSERT_TRUE(web->isLoading());
        // The address changes without a new document, so the requests that follow are served.
        web->navigateWithinDocument(step);
        post(container, {{"method", "face"}});
        post(container, {{"method", "contacts"}});
        EXPECT_EQ(faceRequests_.size(), 1u) << "the face request was served";
        EXPECT_EQ(contactRequests_, 1) << "the contacts request was served";
        auto request = Ombrix::shareInstance()->contackInfoCallback();
        ASSERT_TRUE(request);
        const size_t before = web->asyncCalls().size();
        // Answering the contacts request returns true and adds one call on the page.
        EXPECT_TRUE(request->answer(Ombrix::contactsAnswerData("Li", "139")));
        settle();
        EXPECT_EQ(web->asyncCalls().size(), before + 1) << "the answer reached the page";
        // The held load is finished and the hold lifted, so the next step starts with a web view
        // that is not loading.
        web->finishHeldNavigation();
        web->holdNavigationFinish(false);
        settle();
    }
}

TEST_F(Bridge, AnswerWaitsForTheGateOfThePageShown)
{
    // The same document, but its host no longer passes the gate when the answer comes (the
    // product's web domains were changed meanwhile): the answer is dropped.
    Settings::shared().set(OmbrixSettings::kWebDomains, "example.net");
    auto container = open("https://h5.example.net/x");
    auto web = scripted(container);
    post(container, {{"method", "contacts"}});
    auto request = Ombrix::shareInstance()->contackInfoCallback();
    ASSERT_TRUE(request);
    // At the answer the gate is checked again against the domains set then: "example.org" no
    // longer covers h5.example.net, so no call reaches the page.
    Settings::shared().set(OmbrixSettings::kWebDomains, "example.org");
    request->answer(Ombrix::contactsAnswerData("n", "1"));
    settle();
    EXPECT_TRUE(web->asyncCalls().empty());
}

TEST_F(Bridge, MessagesCountOnlyWhileThePageShownPassesTheGate)
{
    // A message stamped with the start page, handled once the web view shows another page.
    struct Row {
        const char* name;
        std::string shown;
        bool taken;
    };
    const Row rows[] = {
        {"the start page itself", kStart, true},
        {"another page of the site", "https://pay.example.com/x", true},
        {"another site", "https://evil.org/x", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Ombrix::resetProcessStateForTesting();
        faceRequests_.clear();
        contactRequests_ = 0;
        callbacks_.clear();
        auto container = open(row.shown);
        // A cookie is set so an accepted face message has a token to read.
        scripted(container)->setScriptResult("document.cookie", {nlohmann::json("token=T1"), std::nullopt});
        Log::Capture log;
        // Each message is stamped with kStart's main frame, but the decision follows the page
        // shown: pay.example.com passes, evil.org is refused, and an accepted close adds one host
        // callback.
        for (const char* method : {"face", "contacts", "close"})
            post(container, {{"method", method}}, ScriptedWebView::mainFrame(kStart));
        EXPECT_EQ(faceRequests_.size(), row.taken ? 1u : 0u);
        EXPECT_EQ(contactRequests_, row.taken ? 1 : 0);
        EXPECT_EQ(callbacks_.size(), row.taken ? 1u : 0u);
        if (!row.taken) {
            EXPECT_NE(log.text().find("refused"), std::string::npos);
        }
    }
}

TEST_F(Bridge, ActionCodesAndTheLivenessCommand)
{
    using Names = std::vector<std::string>;
    // From the expected names: codes 1 and 3 give NOD, 2 gives YAW and 4 gives MOUTH, while 0, 5
    // and 9 are dropped; "2" as text and 4.0 count as 2 and 4, while null, an object and 1.5 are
    // dropped. With nothing left, or codes that are no array, the list is MOUTH, NOD, YAW.
    const std::pair<nlohmann::json, Names> rows[] = {
        {{3, 3, 1}, {"NOD", "NOD", "NOD"}},
        {{5, 0}, {"MOUTH", "NOD", "YAW"}},
        {nlohmann::json::array(), {"MOUTH", "NOD", "YAW"}},
        {{4, 9, 2}, {"MOUTH", "YAW"}},
        {{"2", 4.0, nullptr, {{"x", 1}}, 1.5}, {"YAW", "MOUTH"}},
        {{{"a", 1}}, {"MOUTH", "NOD", "YAW"}},
    };
    for (const auto& [codes, names] : rows)
        EXPECT_EQ(Ombrix::livenessActionNames(codes), names) << codes.dump();
    EXPECT_EQ(Ombrix::livenessActionNames(std::nullopt), (Names{"MOUTH", "NOD", "YAW"}));
    // Codes 2 and 4 give the sequence YAW, MOUTH, with outType and Complexity fixed in the
    // command.
    const auto command = nlohmann::json::parse(Ombrix::livenessJSONCommand(nlohmann::json{2, 4}));
    EXPECT_EQ(command, nlohmann::json({{"sequence", {"YAW", "MOUTH"}}, {"outType", "singleImg"}, {"Complexity", 1}}));
    // Without codes the command text is still written indented, two spaces after each line break.
    EXPECT_NE(Ombrix::livenessJSONCommand(std::nullopt).find("\n  "), std::string::npos) << "pretty-printed";
}
