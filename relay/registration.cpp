#include "relay/registration.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <regex>

#include "base/time_format.h"
#include "base/trim.h"
#include "relay/connection.h"
#include "relay/ssh_channel.h"

namespace {

constexpr std::size_t kMaxCommand = 512;

bool validVersion(std::string_view v) {
  static const std::regex pattern("^[0-9A-Za-z._+-]{1,32}$");
  return std::regex_match(v.begin(), v.end(), pattern);
}

bool validSerial(std::string_view s) {
  static const std::regex pattern("^[A-Za-z0-9._:,-]{1,64}$");
  return std::regex_match(s.begin(), s.end(), pattern);
}

// The reply lines are matched by hand rather than with std::regex, whose matcher recurses once
// per character and overflows the stack on a long line from the relay. Each function accepts
// exactly the language of the expression above it.

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// ^TARV-OK port=([0-9]+) deadline=([^ ]+) number=([0-9]{4}) claim_deadline=([^ ]+)$
struct OkFields {
  std::string_view port, deadline, number, claimDeadline;
};
std::optional<OkFields> matchOk(std::string_view line) {
  const auto take = [&](std::string_view literal) {
    if (!line.starts_with(literal)) return false;
    line.remove_prefix(literal.size());
    return true;
  };
  const auto run = [&](auto accept) {
    std::size_t n = 0;
    while (n < line.size() && accept(line[n])) ++n;
    const auto field = line.substr(0, n);
    line.remove_prefix(n);
    return field;
  };
  const auto notBlank = [](char c) { return c != ' '; };
  OkFields f;
  if (!take("TARV-OK port=")) return std::nullopt;
  f.port = run(isDigit);
  if (f.port.empty() || !take(" deadline=")) return std::nullopt;
  f.deadline = run(notBlank);
  if (f.deadline.empty() || !take(" number=")) return std::nullopt;
  f.number = run(isDigit);
  if (f.number.size() != 4 || !take(" claim_deadline=")) return std::nullopt;
  f.claimDeadline = run(notBlank);
  if (f.claimDeadline.empty() || !line.empty()) return std::nullopt;
  return f;
}

// ^TARV-ERR ([^ ]+)(?: .*)?$   ('.' is any character but CR and LF; [^ ] takes them too)
std::optional<std::string_view> matchErr(std::string_view line) {
  constexpr std::string_view prefix = "TARV-ERR ";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const auto blank = line.find(' ');
  const auto reason = line.substr(0, blank);
  if (reason.empty()) return std::nullopt;
  if (blank != std::string_view::npos &&
      line.substr(blank).find_first_of("\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return reason;
}

// A decimal integer that fits 64 bits signed (leading zeros allowed), between 1 and 65535.
std::optional<int> relayPort(std::string_view digits) {
  constexpr std::int64_t kMax = INT64_MAX;
  std::int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

tarvResult<std::string> tarvOpenCommand(std::string_view version, const tarvSshKey& signer,
                                        const std::vector<std::string>& serials) {
  if (!validVersion(version)) return tarvFail("invalid kit version");
  auto line = tarvAuthorizedKeyLine(signer);
  if (!line) return tarvFail(line.error());
  std::vector<std::string> keyParts;
  std::string_view rest = *line;
  while (!(rest = tarvTrim(rest)).empty()) {
    const auto end = rest.find_first_of(kTarvSpace);
    keyParts.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (keyParts.size() < 2) return tarvFail("invalid session key line");

  std::vector<std::string> words = {"open", std::string(version), keyParts[0], keyParts[1]};
  std::size_t length = 0;
  for (const auto& w : words) length += w.size();
  length += words.size() - 1;
  std::size_t added = 0;
  for (const auto& serial : serials) {
    if (added == 4) break;
    if (!validSerial(serial)) continue;
    if (length + 1 + serial.size() > kMaxCommand) continue;
    words.push_back(serial);
    length += 1 + serial.size();
    ++added;
  }
  std::string command;
  for (const auto& w : words) {
    if (!command.empty()) command += ' ';
    command += w;
  }
  if (command.size() > kMaxCommand) return tarvFail("open command too long");
  return command;
}

tarvParsedRegistration tarvParseRegistration(std::string_view text) {
  tarvParsedRegistration out;
  std::string reason;
  // CR LF becomes LF; a CR elsewhere stays part of its line.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (lf < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    pos = lf + 1;

    if (auto ok = matchOk(line)) {
      auto& reg = out.registration;
      const auto port = relayPort(ok->port);
      if (!port) {
        out.err = tarvError("invalid relay port");
        return out;
      }
      reg.port = *port;
      const auto deadline = tarvParseUtc(ok->deadline);
      if (!deadline) {
        out.err = tarvError("invalid relay deadline");
        return out;
      }
      reg.deadline = *deadline;
      reg.number = std::string(ok->number);
      const auto claim = tarvParseUtc(ok->claimDeadline);
      if (!claim) {
        out.err = tarvError("invalid relay claim deadline");
        return out;
      }
      reg.claimDeadline = *claim;
      return out;
    }
    if (auto r = matchErr(line); r && reason.empty()) reason = std::string(*r);
  }
  out.registration.reason = reason;
  out.err =
      reason.empty() ? tarvError("no registration reply") : tarvError("relay refused: " + reason);
  return out;
}

tarvOpenResult tarvOpen(const tarvContext& ctx, std::string_view version,
                        const std::vector<std::string>& serials, const tarvSshKey& signer,
                        const tarvRelayConfig& config, const tarvDialLimits& limits,
                        tarvDuration answerLimit) {
  tarvOpenResult result;
  auto command = tarvOpenCommand(version, signer, serials);
  if (!command) {
    result.err = command.error();
    return result;
  }

  // Destroyed in reverse: the channel, the SSH connection, the guard, the context.
  const tarvCancelContext exchange = tarvWithCancel(ctx);
  struct GuardClose {
    std::shared_ptr<tarvConnection> guard = std::make_shared<tarvConnection>();
    ~GuardClose() { guard->close(); }
  } guarded;
  auto client = tarvDial(exchange.context(), config.EnrollUser, config.enrollSigner, guarded.guard,
                         config, limits);
  if (!client) {
    result.err = client.error();
    return result;
  }
  // A relay that took the command and fell silent would keep the owner waiting for good.
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  const auto limit =
      exchange.context().clock().after(answerLimit, [guard = guarded.guard, timedOut] {
        timedOut->store(true);
        guard->close();
      });

  tarvCapture out;
  tarvCapture err;
  std::optional<tarvError> commandError;
  {
    auto channel = tarvSshChannel::open(*client);
    if (!channel) {
      commandError = channel.error();
    } else if (auto st = channel->exec(*client, *command); !st) {
      commandError = st.error();
    } else {
      bool outEnded = false;
      bool errEnded = false;
      while (!commandError && !(outEnded && errEnded)) {
        const std::uint64_t packetsBefore = client->packetsReceived();
        auto o = outEnded ? tarvResult<std::size_t>(0) : channel->readNow(*client, out, false);
        if (!o) {
          if (o.error().isEof())
            outEnded = true;
          else
            commandError = o.error();
        }
        auto e = errEnded ? tarvResult<std::size_t>(0) : channel->readNow(*client, err, true);
        if (!e) {
          if (e.error().isEof())
            errEnded = true;
          else if (!commandError)
            commandError = e.error();
        }
        // What the second read took in may be the first stream's, waiting in libssh now.
        const bool progressed =
            (o && *o > 0) || (e && *e > 0) || client->packetsReceived() != packetsBefore;
        if (commandError || (outEnded && errEnded) || progressed) continue;
        if (auto st = client->wait(); !st) commandError = st.error();
      }
      if (!commandError) {
        if (auto st = channel->result(*client); !st) commandError = st.error();
      }
    }
  }
  if (commandError && ctx.done()) {
    commandError = tarvWrap("relay command", ctx.errOrCancelled());
  } else if (commandError && timedOut->load()) {
    commandError =
        tarvError("the relay did not answer the registration within " + tarvLimitText(answerLimit));
  }

  auto parsed = tarvParseRegistration(out.text());
  result.output = std::string(tarvTrim(out.text() + "\n" + err.text()));
  result.registration = parsed.registration;
  if (parsed.err && parsed.registration.reason.empty() && commandError) {
    result.err = commandError;
  } else {
    result.err = parsed.err;
  }
  return result;
}
