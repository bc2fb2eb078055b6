#include "runtime/core_services.hpp"

namespace tazu::runtime {

namespace {

class AppService final : public Bridge {
 public:
  AppService() : Bridge("app") {
    add("name", [this](const CommandCall&) { return jsonReply(nlohmann::json(identity_.name)); });
    add("version", [this](const CommandCall&) { return jsonReply(nlohmann::json(identity_.version)); });
    add("identifier", [this](const CommandCall&) { return jsonReply(nlohmann::json(identity_.identifier)); });
  }

  void setup(const BridgeServices& services) override { identity_ = services.identity; }

 private:
  HostIdentity identity_;
};

}  // namespace

std::shared_ptr<Bridge> makeAppService() { return std::make_shared<AppService>(); }

std::vector<std::shared_ptr<Bridge>> makeCoreServices() { return {makeAppService()}; }

}  // namespace tazu::runtime
