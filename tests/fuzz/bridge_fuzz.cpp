// Bridge message bodies from a page: any text (or the JSON value it holds) is read as a request
// without crashing, its action codes map to a command, and answers built from any text parse
// back to that text.
#include "Classes/OBBridgeRequest.hpp"
#include "Classes/OBMainViewController.hpp"
#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Foundation/Data.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json body = ombrix::isValidUTF8(text) ? nlohmann::json(text) : nlohmann::json(nullptr);
    for (const auto& candidate : {body, nlohmann::json::parse(text, nullptr, false)}) {
        if (candidate.is_discarded())
            continue;
        if (auto request = OBWKScriptMessageHandler::parseRequest(candidate)) {
            if (request->method.empty() && !candidate.is_object() && !candidate.is_string()) __builtin_trap();
            const auto names = Ombrix::livenessActionNames(request->data);
            if (names.empty()) __builtin_trap();
            (void)Ombrix::livenessJSONCommand(request->data);
        }
    }
    if (ombrix::isValidUTF8(text)) {
        const auto face = nlohmann::json::parse(OBBridgeRequest::answerText("face", Ombrix::faceAnswerData(1, text)));
        if (face["data"]["url"] != text) __builtin_trap();
        const auto contacts = nlohmann::json::parse(OBBridgeRequest::answerText("contacts", Ombrix::contactsAnswerData(text, text)));
        if (contacts["data"]["name"] != text) __builtin_trap();
    }
    (void)OBMainViewController::getCookieItemWithName("token", text);
    return 0;
}
