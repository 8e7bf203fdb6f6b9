/*
 * Looks up a key in a JSON dictionary, folding non-dictionaries, absent keys and JSON null into
 * one nullptr result.
 */
#include "Libraries/NVMultipleLiveness/NSObject+NVAccess.hpp"

const nlohmann::json* objectNotNullForKey(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}
