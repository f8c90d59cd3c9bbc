#pragma once
#include <QObject>
#include <memory>
#include <thread>

#include "app/SendJob.h"
#include "app/SendProgress.h"

// Runs one send job on a worker thread, so the window keeps painting and
// taking input while a message goes out. Finished is emitted on the runner's
// own thread once the job has returned and the worker has ended.
class TSendRunner : public QObject {
    Q_OBJECT

public:
    explicit TSendRunner(QObject* parent = nullptr);
    // Aborts a running job and waits for the worker.
    ~TSendRunner() override;

    bool Busy() const { return job_ != nullptr; }
    // The progress of the running job.
    const TSendProgress& Progress() const { return *progress_; }

    // Starts job with the fields; nothing happens while another one runs.
    void Start(std::unique_ptr<TSendJob> job, TSendFields fields, TStatusTime status_time);
    // Ends a running job soon and waits for its worker; Finished is not emitted.
    void AbortAndWait();

signals:
    void Finished(const TSendJobResult& outcome);

private:
    void Done(unsigned run, const TSendJobResult& outcome);

    std::unique_ptr<TSendJob> job_;
    std::unique_ptr<TSendProgress> progress_;
    std::thread worker_;
    unsigned run_ = 0;  // counts the jobs started, so a late result of an aborted one is dropped
};
