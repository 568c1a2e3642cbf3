#include "relay/capture.h"

void tarvCapture::append(std::string_view data) {
  if (cut_) return;
  const std::size_t room = limit_ - kept_;
  if (data.size() <= room) {
    text_.append(data);
    kept_ += data.size();
    return;
  }
  text_.append(data.substr(0, room));
  kept_ = limit_;
  text_.append(kCutNote);
  cut_ = true;
}
