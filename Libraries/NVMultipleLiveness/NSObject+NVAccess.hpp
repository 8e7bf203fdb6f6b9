#pragma once
// Dictionary access that treats JSON null as missing. The kit reads its liveness command with it.
//
//   auto command = nlohmann::json::parse(R"({"outType": "singleImg", "plan": null})");
//   const nlohmann::json* type = objectNotNullForKey(command, "outType"); // -> "singleImg"
//   objectNotNullForKey(command, "plan");                                  // -> nullptr (null counts as missing)
//   objectNotNullForKey(command, "OutType");                               // -> nullptr (keys match exactly)
//   objectNotNullForKey(nlohmann::json::array(), "outType");               // -> nullptr (not a dictionary)
//
// The result points into `object` and lives as long as it does.

#include <string_view>

#include <nlohmann/json.hpp>

// The value of `key` in `object`, or nullptr when `object` is not a dictionary, has no such key
// (compared exactly, with case) or holds null there.
const nlohmann::json* objectNotNullForKey(const nlohmann::json& object, std::string_view key);
