/*
 * Keeps shared resources under numeric ids, each tied to a web view and to one load of its page.
 * Calls carry the load number they were stamped with, and add, findAny and close all check it.
 * releasePage raises that number and drops the web view's entries under one lock, so a late call
 * of the old page can neither add nor reach anything.
 */
#include "runtime/resources.hpp"

#include <algorithm>
#include <vector>

namespace tazu::runtime {

std::uint64_t ResourceTable::pageLoad(const std::string& webview) const {
  std::lock_guard lock(mutex_);
  const auto it = loads_.find(webview);
  return it == loads_.end() ? 0 : it->second;
}

ResourceId ResourceTable::add(const InvokeRequest& call, std::shared_ptr<Resource> resource) {
  std::unique_lock lock(mutex_);
  const auto load = loads_.find(call.webviewLabel);
  // A web view never released counts as load 0; after one releasePage its load is 1, and a call
  // stamped 0 is refused.
  if (call.pageLoad != (load == loads_.end() ? 0 : load->second)) {
    lock.unlock();
    resource.reset();
    throw BridgeError("the page that asked for this resource is gone");
  }
  const auto held = std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return entry.second.webview == call.webviewLabel;
  });
  if (static_cast<std::size_t>(held) >= perPageLimit_) {
    throw BridgeError("too many open resources: a page may hold " + std::to_string(perPageLimit_) +
                      " at once; release one with plugin:resources|close");
  }
  while (nextId_ == 0 || entries_.contains(nextId_)) ++nextId_;
  // The loop above has skipped 0, reached when the counter wraps, and ids still held, so this id
  // is free and nonzero.
  const ResourceId id = nextId_++;
  entries_.emplace(id, Entry{call.webviewLabel, call.pageLoad, std::move(resource)});
  return id;
}

std::shared_ptr<Resource> ResourceTable::findAny(const InvokeRequest& call, ResourceId id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.webview != call.webviewLabel || it->second.load != call.pageLoad) {
    throw notFound(id);
  }
  return it->second.resource;
}

void ResourceTable::close(const InvokeRequest& call, ResourceId id) {
  // Declared before the lock so that it is destroyed after it: a resource's destructor then runs
  // with the mutex free and may use the table without deadlock.
  std::shared_ptr<Resource> released;  // released outside the lock
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.webview != call.webviewLabel || it->second.load != call.pageLoad) {
    throw notFound(id);
  }
  released = std::move(it->second.resource);
  entries_.erase(it);
}

void ResourceTable::releasePage(const std::string& webview) {
  std::vector<std::shared_ptr<Resource>> released;  // released outside the lock
  std::lock_guard lock(mutex_);
  ++loads_[webview];
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.webview == webview) {
      released.push_back(std::move(it->second.resource));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ResourceTable::clear() {
  std::map<ResourceId, Entry> released;
  std::lock_guard lock(mutex_);
  released.swap(entries_);
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

BridgeError ResourceTable::notFound(ResourceId id) { return BridgeError("resource " + std::to_string(id) + " not found"); }

}  // namespace tazu::runtime
