#pragma once
// A stateful carrier fake of tests/peers/carriers/ (telnyx_fake.py,
// zadarma_fake.py, twilio_fake.py) for one test: its account file written from a JSON
// value, the fake started on it, and the account file read back as the
// fake last wrote it.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"

namespace corvane::testing {

class CarrierFake {
 public:
  // `routes`: fakeprov's script routes, answered before the carrier's own;
  // `tls`: HTTPS with a certificate of the test CA (`ca_pem`).
  CarrierFake(std::string program, const nlohmann::json& account, nlohmann::json routes = nlohmann::json::array(),
              bool tls = false)
      : dir_("carrier-fake") {
    state_ = (dir_.path / "state.json").string();
    std::ofstream(state_) << account.dump();
    FakeProviderOptions o;
    o.program = "carriers/" + program;
    o.args = {"--state", state_};
    o.routes = std::move(routes);
    o.tls = tls;
    fake_ = std::make_unique<FakeProvider>(std::move(o));
  }
  const FakeProvider& peer() const { return *fake_; }
  const std::string& base() const { return fake_->base(); }
  std::string ca_pem() const { return fake_->ca_pem(); }
  // The requests received, in order (fakeprov's record lines).
  std::vector<nlohmann::json> requests() const { return fake_->requests(); }
  nlohmann::json state() const {
    std::ifstream f(state_);
    return nlohmann::json::parse(f);
  }

 private:
  TempFolder dir_;
  std::string state_;
  std::unique_ptr<FakeProvider> fake_;
};

}  // namespace corvane::testing
