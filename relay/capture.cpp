#include "relay/capture.h"

#include "base/utf.h"

void tarvCapture::append(std::string_view data) {
  if (cut_) return;
  const std::size_t room = limit_ - kept_;
  if (data.size() <= room) {
    text_.append(data);
    kept_ += data.size();
    return;
  }
  // The cut keeps whole characters: the note must not follow half of one.
  text_.append(data.substr(0, tarvUtf8Cut(data, room)));
  kept_ = limit_;
  text_.append(kCutNote);
  cut_ = true;
}
