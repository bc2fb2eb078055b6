/*
 * Answers page calls about the host itself from two small bridges. Their constructors only
 * register handlers; what those handlers read arrives later through setup(), which
 * HostBuilder::build calls on the finished host before handing it out. A command run before
 * setup() would see an empty identity or a null table.
 */
#include "runtime/core_services.hpp"

#include <cstdint>

#include "runtime/resources.hpp"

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

/// Releases what the page holds by id: close {rid}.
class ResourcesService final : public Bridge {
 public:
  ResourcesService() : Bridge("resources") {
    add("close", [this](const CommandCall& call) {
      const nlohmann::json* rid = call.optional("rid");
      // Fractions, negatives and strings are refused, and the bound is tested before the
      // conversion to ResourceId: 4294967295 passes, 4294967296 throws.
      if (rid == nullptr || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
        throw BridgeError("invalid args for command close: rid must be a resource id");
      }
      resources_->close(call.request(), rid->get<ResourceId>());
      return jsonReply(nlohmann::json(nullptr));
    });
  }

  // Borrowed, not owned: HostBuilder::build passes in the table that is a member of the Host.
  void setup(const BridgeServices& services) override { resources_ = &services.resources; }

 private:
  ResourceTable* resources_ = nullptr;
};

}  // namespace

std::shared_ptr<Bridge> makeAppService() { return std::make_shared<AppService>(); }

std::vector<std::shared_ptr<Bridge>> makeCoreServices() {
  return {makeAppService(), std::make_shared<ResourcesService>()};
}

}  // namespace tazu::runtime
