// The server clock offset: the gateway's clock minus the device's, in seconds, learnt from the
// "X-GW-TIMESTAMP" header of every successful gateway reply and kept in the user defaults so that
// the next process starts from it.

#include "Classes/Ombrix.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Written on the main queue only; read there and by serverTimeIntervalSince1970 on any thread.
std::atomic<double> sTimeDiffInterval{0.0};
// The two readers' one-time loads of the persisted offset, each of its own.
std::atomic<bool> sServerTimeLoaded{false};
std::atomic<bool> sGatewayTimeLoaded{false};

double deviceTime() { return ombrix::Clock::shared()->wallTime(); }

// Loads the persisted offset once per reader, and only while no synchronisation has set one.
void loadPersistedOffsetOnce(std::atomic<bool>& loaded)
{
    if (loaded.exchange(true))
        return;
    if (sTimeDiffInterval.load() != 0.0)
        return;
    const double stored = ombrix::UserDefaults::standardUserDefaults().doubleForKey(Ombrix::kNetworkTimeDifferenceKey);
    if (std::isfinite(stored))
        sTimeDiffInterval.store(stored);
}

// The leading decimal number of a header value, as the platform's text-to-double reading takes
// it ("1702560000123", " 17e2x" -> 1700); 0 when the text does not begin with one.
double leadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only digits or a point may start the number: no "inf", "nan" or hexadecimal forms.
    if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;
    if (result.ec == std::errc::result_out_of_range)
        return negative ? -HUGE_VAL : HUGE_VAL; // refused below as not finite
    return negative ? -value : value;
}

} // namespace

void ombrixResetServerTimeForTesting()
{
    sTimeDiffInterval.store(0.0);
    sServerTimeLoaded.store(false);
    sGatewayTimeLoaded.store(false);
}

void Ombrix::syncTime(const std::shared_ptr<ombrix::HTTPURLResponse>& response)
{
    if (!response)
        return;
    const double milliseconds = leadingNumber(response->valueForHTTPHeaderField("X-GW-TIMESTAMP").value_or(""));
    if (std::isfinite(milliseconds) && milliseconds > 0)
        syncToServerTime(milliseconds / 1000.0);
}

void Ombrix::syncToServerTime(double serverTime)
{
    const double offset = serverTime - deviceTime();
    if (!std::isfinite(offset))
        return;
    // Requests built in the current main-thread task still carry the previous offset.
    ombrix::DispatchQueue::main()->async([offset] { sTimeDiffInterval.store(offset); });
    ombrix::UserDefaults::standardUserDefaults().setDouble(offset, kNetworkTimeDifferenceKey);
}

double Ombrix::serverTimeIntervalSince1970()
{
    loadPersistedOffsetOnce(sServerTimeLoaded);
    return deviceTime() + sTimeDiffInterval.load();
}

double Ombrix::gwServerTimeIntervalSince1970()
{
    loadPersistedOffsetOnce(sGatewayTimeLoaded);
    return deviceTime() * 1000 + sTimeDiffInterval.load() * 1000;
}

double Ombrix::timeDifference() { return sTimeDiffInterval.load(); }
