// The page's contacts request: the picker and the contacts answer.

#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Classes/Ombrix.hpp"

namespace {

Ombrix::ContactPickerLauncher& contactPickerLauncher()
{
    static Ombrix::ContactPickerLauncher launcher;
    return launcher;
}

} // namespace

std::string Ombrix::contactsAnswer(const std::string& name, const std::string& phone)
{
    return "{\"method\":\"contacts\",\"data\":{\"name\":" + OBWKScriptMessageHandler::jsonString(name) +
           ",\"phone\":" + OBWKScriptMessageHandler::jsonString(phone) + "}}";
}

void Ombrix::setContactPickerLauncher(ContactPickerLauncher launcher) { contactPickerLauncher() = std::move(launcher); }

void Ombrix::showContactPickerWithContactCallback(AnswerCallback callback)
{
    shareInstance()->setContackInfoCallback(std::move(callback));
    if (contactPickerLauncher())
        contactPickerLauncher()();
    // Without a picker nothing is chosen: as a cancel, no answer.
}
