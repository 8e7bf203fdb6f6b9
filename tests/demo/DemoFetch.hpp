/*
 * fetch builds a URLRequest with a 10 second timeout and starts a data task on the shared session.
 * It then blocks the calling thread on a promise until the completion handler fills a Fetched with
 * the status, body and response.
 */
#pragma once
// fetch(): one blocking HTTP request over the platform's URL session, for the demo suites.

#include "Platform/Foundation/Data.hpp"
#include "Platform/Net/HTTPURLResponse.hpp"
#include "Platform/Net/URLRequest.hpp"
#include "Platform/Net/URLSession.hpp"

#include <future>
#include <optional>
#include <string>

namespace ombrix::test {

struct Fetched {
    long status = 0; // 0: the transfer failed
    std::string body;
    std::optional<std::string> header(const std::string& name) const
    {
        return response ? response->valueForHTTPHeaderField(name) : std::nullopt;
    }
    std::shared_ptr<HTTPURLResponse> response;
};

inline Fetched fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "",
                     const std::string& contentType = "")
{
    URLRequest request(url, 10.0);
    request.setHTTPMethod(method);
    if (!contentType.empty()) request.setValue(contentType, "Content-Type");
    // The body is attached only for POST; with any other method it is dropped.
    if (method == "POST") request.setHTTPBody(Data(body.begin(), body.end()));
    std::promise<Fetched> promise;
    // The handler captures the promise by reference. That reference stays valid because fetch
    // waits on the future before returning.
    auto task = URLSession::shared()->dataTask(
        request, [&](std::optional<Data> data, std::shared_ptr<HTTPURLResponse> response, std::optional<Error>) {
            Fetched fetched;
            // Status stays 0 when no response arrives, for example when the connection is refused.
            if (response) fetched.status = response->statusCode();
            if (data) fetched.body.assign(data->begin(), data->end());
            fetched.response = response;
            promise.set_value(fetched);
        });
    auto result = promise.get_future();
    task->resume();
    return result.get();
}

} // namespace ombrix::test
