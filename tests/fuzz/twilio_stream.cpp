// The carrier's media-stream messages: each input is one text frame, read
// as the start the stream waits for and as a message of a started stream.
#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/resampler.hpp"
#include "runtime/channel.hpp"
#include "telephony/routes/media_stream.hpp"

using namespace corvane;
using namespace corvane::telephony;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)twilio_stream_start_frame(text);
  auto [tx, rx] = runtime::unbounded_channel<StreamOut>();
  auto end_signal = std::make_shared<StreamEndSignal>();
  TwilioStreamTransport transport("MZ1", "CA1", tx, CarrierAccess{}, end_signal,
                                  std::make_shared<std::atomic<bool>>(false));
  auto incoming = engine::audio::resampler_new(8000, 16000);
  StreamContext ctx{transport, incoming, *end_signal, [](engine::TransportMessage) {}};
  (void)twilio_stream_message(ctx, text);
  return 0;
}
