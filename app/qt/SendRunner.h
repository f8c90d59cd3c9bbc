#pragma once
#include <QObject>
#include <memory>
#include <thread>

#include "app/SendJob.h"
#include "app/SendProgress.h"

namespace smtpclt::app {

// Runs one send job on a worker thread, so the window keeps painting and
// taking input while a message goes out. Finished is emitted on the runner's
// own thread once the job has returned and the worker has ended.
class SendRunner : public QObject {
    Q_OBJECT

public:
    explicit SendRunner(QObject* parent = nullptr);
    // Aborts a running job and waits for the worker.
    ~SendRunner() override;

    bool Busy() const { return job_ != nullptr; }
    // The progress of the running job.
    const SendProgress& Progress() const { return *progress_; }

    // Starts job with the fields; nothing happens while another one runs.
    void Start(std::unique_ptr<SendJob> job, SendRequest fields, StatusTimeSource status_time);
    // Ends a running job soon and waits for its worker; Finished is not emitted.
    void AbortAndWait();

signals:
    void Finished(const SendJobResult& result);

private:
    void Done(unsigned run, const SendJobResult& result);

    std::unique_ptr<SendJob> job_;
    std::unique_ptr<SendProgress> progress_;
    std::thread worker_;
    unsigned run_ = 0;  // counts the jobs started, so a late result of an aborted one is dropped
};

}  // namespace smtpclt::app
