// The page's contacts request: the picker and the contacts answer.

#include "Classes/OBBridgeRequest.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"

#include <utility>

namespace {

Ombrix::ContactPickerLauncher& contactPickerLauncher()
{
    static Ombrix::ContactPickerLauncher launcher;
    return launcher;
}

} // namespace

nlohmann::ordered_json Ombrix::contactsAnswerData(const std::string& name, const std::string& phone)
{
    nlohmann::ordered_json data;
    data["name"] = name;
    data["phone"] = phone;
    return data;
}

void Ombrix::setContactPickerLauncher(ContactPickerLauncher launcher) { contactPickerLauncher() = std::move(launcher); }

void Ombrix::showContactPickerWithContactCallback(Request callback)
{
    auto sdk = shareInstance();
    auto earlier = std::exchange(sdk->contackInfoCallback_, callback);
    if (contactPickerLauncher()) {
        contactPickerLauncher()();
        return;
    }
    // One picker at a time: while the earlier request's picker is up or on its way (or its
    // choice waits out its pause), the new request takes it over and the earlier one ends.
    if (earlier && earlier->isOpen() && earlier != callback) {
        auto shown = sdk->contactPicker_.lock();
        const bool pickerOpen = shown && !shown->hasEnded() && !shown->isBeingDismissed();
        if (pickerOpen || sdk->contactChoicePending_) {
            earlier->end();
            OB_LOG("======contacts request ended: a later one took over its picker");
            return;
        }
    }
    auto picker = std::make_shared<ombrix::ContactPickerViewController>(ombrix::ContactStore::fromSettings());
    picker->setDelegate(std::static_pointer_cast<ombrix::ContactPickerDelegate>(sdk));
    picker->setModalPresentationStyle(ombrix::ModalPresentationStyle::FullScreen);
    sdk->contactPicker_ = picker;
    // Presented from the screen on top when the presentation starts, after the transitions asked
    // for before it (the liveness screens or an earlier picker may be coming or leaving), for the
    // request that holds the picker by then. A picker that cannot be shown ends that request
    // rather than leaving the page waiting.
    std::weak_ptr<ombrix::ContactPickerViewController> weakPicker = picker;
    auto servedRequest = [weakPicker]() -> Request {
        auto sdk = existingInstance();
        if (!sdk || sdk->contactPicker_.lock() != weakPicker.lock())
            return nullptr;
        return sdk->contackInfoCallback_;
    };
    ombrix::ViewController::presentFromChosenPresenter(
        [servedRequest]() -> std::shared_ptr<ombrix::ViewController> {
            auto request = servedRequest();
            if (!request || !request->mayStartAt("the presentation"))
                return nullptr;
            return ob_topViewController();
        },
        picker, true, nullptr,
        [servedRequest] {
            if (auto request = servedRequest(); request && request->isOpen()) {
                request->end();
                OB_LOG("======contacts request ended: the picker could not be shown");
            }
        });
}

void Ombrix::endContactsWithoutPage(const char* why)
{
    contackInfoCallback_->end();
    OB_LOG("======contacts request ended: %s", why);
    // A choice still waiting out its pause belongs to the page that went: it answers nobody.
    contactChoicePending_ = 0;
    if (auto picker = contactPicker_.lock(); picker && !picker->hasEnded()) {
        if (auto view = picker->viewIfLoaded())
            view->setHidden(true);
        picker->cancel();
    }
}

void Ombrix::contactPickerDidCancel(ombrix::ContactPickerViewController& picker)
{
    if (contactPicker_.lock().get() != &picker || !contackInfoCallback_ || !contackInfoCallback_->isOpen())
        return;
    contackInfoCallback_->end();
    OB_LOG("======contacts request ended without a choice");
}

namespace {

void removeAll(std::string& text, std::string_view what)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

} // namespace

std::string Ombrix::cleanedPhoneNumber(const std::string& number)
{
    std::string cleaned = number;
    removeAll(cleaned, " ");
    removeAll(cleaned, "\xC2\xA0"); // U+00A0
    removeAll(cleaned, "-");
    if (cleaned.starts_with("+86"))
        cleaned.erase(0, 3);
    return cleaned;
}

std::string Ombrix::cleanedContactName(const std::string& name)
{
    std::string cleaned = name;
    removeAll(cleaned, " ");
    return cleaned;
}

void Ombrix::contactPickerDidSelectPhoneNumber(ombrix::ContactPickerViewController& /*picker*/,
                                               const ombrix::Contact& contact, const std::string& phoneNumber)
{
    // Names and numbers are personal data: the log says only that one was chosen. The picker
    // tells us at the choice, while it closes; the pause is counted from here.
    OB_LOG("联系人：(chosen)");
    const std::string name = cleanedContactName(contact.familyName + contact.givenName);
    const std::string phone = cleanedPhoneNumber(phoneNumber);
    std::weak_ptr<Ombrix> weak = weak_from_this();
    const std::uint64_t choice = contactChoicePending_ = ++contactChoices_;
    ombrix::RunLoop::main().dispatchAfter(0.3, [weak, name, phone, choice] {
        // The request stored when the pause ends takes the answer, once, unless the page that
        // asked has let go of it meanwhile.
        auto self = weak.lock();
        if (!self || self->contactChoicePending_ != choice)
            return;
        self->contactChoicePending_ = 0;
        if (self->contackInfoCallback_)
            self->contackInfoCallback_->answer(contactsAnswerData(name, phone));
    });
}
