/*
 * Holds the connections a session gives an output and its session membership flag, each guarded by
 * the output's own mutex.
 */
#include "Platform/Media/CaptureOutput.hpp"

#include <algorithm>
#include <utility>

namespace ombrix {

CaptureOutput::~CaptureOutput() = default;

std::vector<std::shared_ptr<CaptureConnection>> CaptureOutput::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

std::shared_ptr<CaptureConnection> CaptureOutput::connectionWithMediaType(MediaType type) const
{
    std::lock_guard lock(mutex_);
    // Returns the first matching connection in the order the session added them.
    for (const auto& connection : connections_) {
        if (connection->hasMediaType(type))
            return connection;
    }
    return nullptr;
}

bool CaptureOutput::isInSession() const
{
    std::lock_guard lock(mutex_);
    return inSession_;
}

void CaptureOutput::setInSession(bool inSession)
{
    std::lock_guard lock(mutex_);
    inSession_ = inSession;
}

void CaptureOutput::addConnection(std::shared_ptr<CaptureConnection> connection)
{
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
}

void CaptureOutput::removeConnectionsTo(const CaptureDeviceInput* input)
{
    std::lock_guard lock(mutex_);
    // A null input matches every connection, which clears them all when the output leaves a
    // session.
    std::erase_if(connections_, [input](const auto& connection) { return !input || connection->input().get() == input; });
}

} // namespace ombrix
