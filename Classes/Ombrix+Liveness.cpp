// The page's face request: action codes to the liveness command, and the launch.

#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"

#include <cmath>

namespace {

Ombrix::LivenessLauncher& livenessLauncher()
{
    static Ombrix::LivenessLauncher launcher;
    return launcher;
}

// The decimal text of an action code as the page's numbers read: integers only.
std::optional<long long> actionCode(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return static_cast<long long>(number);
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text == "1" || text == "2" || text == "3" || text == "4")
            return std::stoll(text);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> Ombrix::livenessActionNames(const std::optional<nlohmann::json>& typeList)
{
    std::vector<std::string> names;
    if (typeList && typeList->is_array()) {
        for (const auto& element : *typeList) {
            switch (actionCode(element).value_or(0)) {
            case 1:
            case 3:
                names.emplace_back("NOD");
                break;
            case 2:
                names.emplace_back("YAW");
                break;
            case 4:
                names.emplace_back("MOUTH");
                break;
            default:
                break; // no entry: skipped
            }
        }
    }
    if (names.empty())
        names = {"MOUTH", "NOD", "YAW"};
    return names;
}

std::string Ombrix::livenessJSONCommand(const std::optional<nlohmann::json>& typeList)
{
    const nlohmann::json command = {
        {"sequence", livenessActionNames(typeList)}, {"outType", "singleImg"}, {"Complexity", 1}};
    return ombrix::JSONSerialization::stringWithJSONObject(command, ombrix::JSONSerialization::PrettyPrinted)
        .value_or("{}");
}

std::string Ombrix::faceAnswer(int code, const std::string& url)
{
    return "{\"method\":\"face\",\"data\":{\"code\":" + std::to_string(code) +
           ",\"url\":" + OBWKScriptMessageHandler::jsonString(url) + "}}";
}

void Ombrix::setLivenessLauncher(LivenessLauncher launcher) { livenessLauncher() = std::move(launcher); }

void Ombrix::showLiveNessWithTypeList(const std::optional<nlohmann::json>& typeList, AnswerCallback callback)
{
    auto sdk = shareInstance();
    sdk->setLiveNessCheckCallback(std::move(callback));
    if (livenessLauncher()) {
        livenessLauncher()(typeList);
        return;
    }
    // No liveness kit in this build: the request ends as a cancelled check would.
    OB_LOG("======LiveNess setJsonCommand:%s", "Faild");
    if (const auto& answer = sdk->liveNessCheckCallback())
        answer(faceAnswer(0, ""));
}
