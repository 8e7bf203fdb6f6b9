/*
 * Turns vCard text into contacts, formats their names for display, and shows a full-screen picker
 * with one button per phone number. fromVCard first joins folded lines, then reads N, FN and TEL
 * properties between BEGIN:VCARD and END; fromSettings reads the file named by a setting and
 * passes its text to fromVCard. The constructor flattens the contacts into (contact, number) rows,
 * and viewDidLoad lays these rows out as buttons under the cancel button. pick, cancel and
 * viewDidDisappear share the answered_ flag, so the delegate hears at most one answer.
 */
#include "Platform/Contacts/ContactPickerViewController.hpp"

#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/UI/Screen.hpp"

#include <glib.h>

#include <sstream>

namespace ombrix {

namespace {

// Row i starts at y = 64 + 52·i, so the third row (i = 2) starts at 168, below the cancel button's
// 20 to 64 band.
constexpr double kRowHeight = 52;
constexpr double kTop = 64;

// Changes ASCII a–z only; other bytes, UTF-8 sequences among them, pass unchanged, so property
// names compare case-insensitively without altering non-ASCII text.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// vCard's escapes in a text value: "\," "\;" "\\" "\n".
std::string unescape(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // Any other escaped character stands for itself ("\," gives ",", "\\" one backslash); a
        // lone backslash at the very end is kept as is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += (next == 'n' || next == 'N') ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Splits a structured value at unescaped ";".
std::vector<std::string> components(const std::string& value)
{
    // Starts with one empty part, so an empty value yields one empty component. An escape is kept
    // whole while splitting and decoded only afterwards, so "Doe\;Jr;John" gives "Doe;Jr" and
    // "John".
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    for (auto& part : parts)
        part = unescape(part);
    return parts;
}

// Whether the letters of `text` are all of the scripts that write a name family name first
// without a space; `seen` is set when `text` holds at least one of them.
bool eastAsianLettersOnly(const std::string& text, bool& seen)
{
    // Invalid UTF-8 counts as not East Asian, and the walk below never steps through malformed
    // sequences.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        switch (g_unichar_get_script(g_utf8_get_char(p))) {
        case G_UNICODE_SCRIPT_HAN:
        case G_UNICODE_SCRIPT_HIRAGANA:
        case G_UNICODE_SCRIPT_KATAKANA:
        case G_UNICODE_SCRIPT_HANGUL:
        case G_UNICODE_SCRIPT_BOPOMOFO:
            seen = true;
            break;
        case G_UNICODE_SCRIPT_COMMON:    // digits, spaces, punctuation ("·", "・")
        case G_UNICODE_SCRIPT_INHERITED: // combining marks
        case G_UNICODE_SCRIPT_UNKNOWN:
            break;
        // Any other script, Latin for instance, decides at once that the text is not East Asian
        // only.
        default:
            return false;
        }
    }
    return true;
}

} // namespace

std::string displayName(const Contact& contact)
{
    const std::string& family = contact.familyName;
    const std::string& given = contact.givenName;
    // If either part is empty, the other is returned alone; if both are empty, the result is "".
    if (family.empty() || given.empty())
        return family.empty() ? given : family;
    bool eastAsian = false;
    // One `seen` flag serves both parts, so family-first order needs every letter of both to be
    // CJK and at least one CJK letter overall. With family "陈" and given "David", the Latin
    // letters fail the test and the result is "David 陈".
    if (eastAsianLettersOnly(family, eastAsian) && eastAsianLettersOnly(given, eastAsian) && eastAsian)
        return family + given;
    return given + " " + family;
}

ContactStore ContactStore::fromVCard(const std::string& text)
{
    // Unfold: a line that begins with a blank continues the previous one.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline splits at '\n' only, so a CRLF line keeps its '\r' until it is removed here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A folded line loses its one leading blank and is appended to the previous line; a
        // continuation with no previous line starts a line of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    std::vector<Contact> contacts;
    std::optional<Contact> card;
    std::optional<std::string> formatted;
    for (const auto& line : lines) {
        // The value is everything after the first colon, so a colon inside it is kept
        // ("TEL;VALUE=uri:tel:+1…").
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string property = upper(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        // A group prefix ("item1.TEL") is dropped only when its dot comes before the first ';', so
        // a dot in a parameter value is not taken for a group.
        if (const auto group = property.find('.'); group != std::string::npos && group < property.find(';'))
            property = property.substr(group + 1);
        const std::string name = property.substr(0, property.find(';'));
        // A new BEGIN discards an earlier card that had no END.
        if (name == "BEGIN" && upper(value) == "VCARD") {
            card = Contact{};
            formatted.reset();
        } else if (name == "END" && card) {
            // FN is used only when N gave no name at all, and it goes into givenName so that
            // displayName shows it unchanged.
            if (card->familyName.empty() && card->givenName.empty() && formatted)
                card->givenName = *formatted;
            contacts.push_back(std::move(*card));
            card.reset();
        } else if (card && name == "N") {
            auto parts = components(value);
            // parts always holds at least one element; a missing given name becomes "".
            card->familyName = parts.size() > 0 ? parts[0] : "";
            card->givenName = parts.size() > 1 ? parts[1] : "";
        } else if (card && name == "FN") {
            formatted = unescape(value);
        } else if (card && name == "TEL") {
            std::string number = value;
            // Removes a "tel:" URI prefix in any letter case; every TEL line adds one number.
            if (upper(number).rfind("TEL:", 0) == 0)
                number = number.substr(4);
            card->phoneNumbers.push_back(number);
        }
    }
    return ContactStore(std::move(contacts));
}

ContactStore ContactStore::fromSettings()
{
    const std::string path = Settings::shared().string(kVCardFileSetting);
    if (path.empty())
        return ContactStore();
    auto bytes = dataWithContentsOfRegularFile(path);
    if (!bytes)
        return ContactStore();
    return fromVCard(stringFromData(*bytes));
}

ContactPickerViewController::ContactPickerViewController(ContactStore store)
    : store_(std::move(store))
{
    setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    // Rows follow the store's order, contact by contact and then number by number; a contact
    // without numbers adds no rows.
    for (size_t c = 0; c < store_.contacts().size(); ++c)
        for (size_t n = 0; n < store_.contacts()[c].phoneNumbers.size(); ++n)
            rows_.push_back({c, n});
}

void ContactPickerViewController::viewDidLoad()
{
    view()->setBackgroundColor(Color::whiteColor());
    const double width = view()->bounds().size.width;
    // Buttons capture this weak pointer, so a button's action never keeps the controller alive.
    std::weak_ptr<ContactPickerViewController> weak =
        std::static_pointer_cast<ContactPickerViewController>(shared_from_this());

    cancelButton_ = Button::buttonWithType(ButtonType::Custom);
    // The button is 60 wide at width − 76, which leaves a 16-point margin on the right.
    cancelButton_->setFrame(Rect::make(width - 76, 20, 60, 44));
    cancelButton_->setTitle("取消", ControlState::Normal);
    cancelButton_->setTitleColor(Color::fromRGB255(0, 122, 255), ControlState::Normal);
    cancelButton_->addAction(ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock())
            self->cancel();
    });
    view()->addSubview(cancelButton_);

    for (size_t i = 0; i < rows_.size(); ++i) {
        const Contact& contact = store_.contacts()[rows_[i].contact];
        auto row = Button::buttonWithType(ButtonType::Custom);
        row->setFrame(Rect::make(0, kTop + kRowHeight * static_cast<double>(i), width, kRowHeight));
        row->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
        row->setContentEdgeInsets({0, 16, 0, 16});
        row->setTitle(displayName(contact) + "  " + contact.phoneNumbers[rows_[i].number],
                      ControlState::Normal);
        row->setTitleColor(Color::blackColor(), ControlState::Normal);
        row->addAction(ControlEvent::TouchUpInside, [weak, i] {
            if (auto self = weak.lock())
                self->pick(i);
        });
        view()->addSubview(row);
        rowButtons_.push_back(row);
    }
}

bool ContactPickerViewController::pick(size_t row)
{
    // An out-of-range row or a second answer returns false and does nothing.
    if (row >= rows_.size() || answered_)
        return false;
    // The flag is set before the delegate is called, so a pick or cancel made from inside the
    // delegate does nothing.
    answered_ = true;
    // A copy, so the delegate's references do not depend on the store while it runs; `self` keeps
    // the controller alive through the call.
    const Contact contact = store_.contacts()[rows_[row].contact];
    const std::string number = contact.phoneNumbers[rows_[row].number];
    auto self = std::static_pointer_cast<ContactPickerViewController>(shared_from_this());
    // The picker starts closing itself and tells its delegate of the choice at once, as the
    // platform's picker does: what the delegate does next does not wait for the animation.
    dismissViewControllerAnimated(true);
    if (auto delegate = delegate_.lock())
        delegate->contactPickerDidSelectPhoneNumber(*self, contact, number);
    return true;
}

void ContactPickerViewController::cancel()
{
    if (answered_)
        return;
    answered_ = true;
    auto self = std::static_pointer_cast<ContactPickerViewController>(shared_from_this());
    // The cancel reaches the delegate only once the dismissal completes; the captured `self` keeps
    // the controller alive until then.
    dismissViewControllerAnimated(true, [self] {
        if (auto delegate = self->delegate_.lock())
            delegate->contactPickerDidCancel(*self);
    });
}

void ContactPickerViewController::viewDidDisappear(bool /*animated*/)
{
    // Covered by another screen it only disappears; being dismissed without a choice of its own,
    // it has been taken away and will never answer.
    if (answered_ || !isBeingDismissed())
        return;
    // Here the delegate is called directly, since the dismissal has already completed.
    answered_ = true;
    auto self = std::static_pointer_cast<ContactPickerViewController>(shared_from_this());
    if (auto delegate = delegate_.lock())
        delegate->contactPickerDidCancel(*self);
}

} // namespace ombrix
