#pragma once
// What a page holds by id between calls: open files, line readers. Each entry belongs
// to the page that made it (its web view and which load of it), so that everything a
// page held is released when the page reloads or goes away, and one page can hold only
// so many at once. "plugin:resources|close" releases one by id.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/bridge.hpp"

namespace tazu::runtime {

using ResourceId = std::uint32_t;

/// A held thing; released when its last user lets go of it.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  /// Far below the process's limit of open files, which the databases and the web view share.
  static constexpr std::size_t kPerPageLimit = 128;

  explicit ResourceTable(std::size_t perPageLimit = kPerPageLimit) : perPageLimit_(perPageLimit) {}

  /// The current load of a web view's page; the host stamps each call with it.
  std::uint64_t pageLoad(const std::string& webview) const;

  /// Keeps a resource for the page of the call and answers its id. Throws BridgeError
  /// when the page holds the most it may, or when that page is gone already (the
  /// resource is then released at once).
  ResourceId add(const InvokeRequest& call, std::shared_ptr<Resource> resource);

  /// The resource of that id held by the page of the call, as a T; throws BridgeError
  /// "resource <id> not found" otherwise.
  template <typename T>
  std::shared_ptr<T> find(const InvokeRequest& call, ResourceId id) const {
    auto typed = std::dynamic_pointer_cast<T>(findAny(call, id));
    if (!typed) throw notFound(id);
    return typed;
  }

  /// Releases one resource of the page of the call; throws BridgeError when it holds none of that id.
  void close(const InvokeRequest& call, ResourceId id);

  /// The page of that web view went away (reloaded, left, its process ended): every
  /// resource it held is released, and calls it still has on the way hold nothing new.
  void releasePage(const std::string& webview);

  /// Releases everything (the host shuts down).
  void clear();

  /// How many resources are held, by every page.
  std::size_t size() const;

  static BridgeError notFound(ResourceId id);

 private:
  struct Entry {
    std::string webview;
    std::uint64_t load = 0;
    std::shared_ptr<Resource> resource;
  };

  std::shared_ptr<Resource> findAny(const InvokeRequest& call, ResourceId id) const;

  const std::size_t perPageLimit_;
  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  std::map<std::string, std::uint64_t> loads_;  // web view -> its current load
  ResourceId nextId_ = 1;
};

}  // namespace tazu::runtime
