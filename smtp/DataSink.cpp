#include "smtp/DataSink.h"

namespace smtpclt::smtp {

void DataSink::Write(std::string_view bytes) {
    out_.clear();
    lines_.Put(bytes, out_);
    if (!out_.empty()) target_.Write(out_);
}

void DataSink::Finish() {
    out_.clear();
    lines_.Finish(out_);
    if (!out_.empty()) target_.Write(out_);
}

}  // namespace smtpclt::smtp
