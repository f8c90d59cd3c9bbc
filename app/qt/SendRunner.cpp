/*
 * Runs one send job on a std::thread, turns any exception into the result's error text, and posts
 * the result back to the runner's thread as a queued call to Done. run_ numbers each start, and
 * Done and AbortAndWait compare or bump it, so a result queued by an aborted worker is ignored.
 * The job is reset only after its worker is joined, so Busy stays true while a worker may still
 * touch the job.
 */
#include "app/qt/SendRunner.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "platform/Error.h"

namespace smtpclt::app {

SendRunner::SendRunner(QObject* parent) : QObject(parent), progress_(std::make_unique<SendProgress>()) {}

SendRunner::~SendRunner() { AbortAndWait(); }

void SendRunner::Start(std::unique_ptr<SendJob> job, SendRequest fields, StatusTimeSource status_time) {
    if (Busy() || !job) return;
    job_ = std::move(job);
    // This replaces the old progress object only when nothing runs: the worker gets a raw pointer
    // to it, which stays valid until the next Start.
    progress_ = std::make_unique<SendProgress>();
    unsigned run = ++run_;
    SendJob* running = job_.get();
    SendProgress* progress = progress_.get();
    worker_ = std::thread(
        [this, run, running, progress, fields = std::move(fields), status_time = std::move(status_time)] {
            SendJobResult result;
            try {
                result = running->Run(fields, status_time, *progress);
            } catch (const Error& e) {
                result.error = e.Message();
            } catch (const std::exception& e) {
                result.error = e.what();
            } catch (...) {
                result.error = "Unknown error";
            }
            // Delivered on the runner's thread; dropped if the runner is gone,
            // which cannot happen before this thread is joined.
            QMetaObject::invokeMethod(
                this, [this, run, result] { Done(run, result); }, Qt::QueuedConnection);
        });
}

void SendRunner::Done(unsigned run, const SendJobResult& result) {
    if (!Busy() || run != run_) return;
    if (worker_.joinable()) worker_.join();
    job_.reset();
    emit Finished(result);
}

void SendRunner::AbortAndWait() {
    if (!Busy()) return;
    // Bumping run_ before aborting makes Done drop any result the worker has already queued.
    ++run_;
    job_->Abort();
    if (worker_.joinable()) worker_.join();
    job_.reset();
}

}  // namespace smtpclt::app
