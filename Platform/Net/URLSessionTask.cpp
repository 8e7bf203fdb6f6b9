#include "Platform/Net/URLSessionTask.hpp"

#include "Platform/Net/URLSession.hpp"
#include "Platform/Net/URLSessionCore.hpp"

namespace ombrix {

URLSessionTask::URLSessionTask(PrivateTag, std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTransfer> transfer)
    : session_(std::move(session)), transfer_(std::move(transfer))
{
}

URLSessionTask::~URLSessionTask()
{
    // A task dropped before it ever ran still owes its caller one completion. A running task
    // goes on: the session keeps it.
    if (session_->core_->state(*transfer_) == State::Suspended) session_->core_->cancel(transfer_);
}

void URLSessionTask::resume() { session_->core_->resume(transfer_, session_); }

void URLSessionTask::cancel() { session_->core_->cancel(transfer_); }

URLSessionTask::State URLSessionTask::state() const { return session_->core_->state(*transfer_); }

uint64_t URLSessionTask::taskIdentifier() const { return transfer_->identifier; }

const URLRequest& URLSessionTask::originalRequest() const { return transfer_->request; }

} // namespace ombrix
