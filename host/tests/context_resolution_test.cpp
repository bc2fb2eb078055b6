// Resolution of permission references into grants, denials and scopes, the glob
// patterns the grants carry, and the path scope the file-system bridge consults.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "context/glob.hpp"
#include "context/path_scope.hpp"
#include "context/permissions.hpp"

namespace tazu::context {
namespace {

// Resolves permission references from a small hand-made vocabulary into grants, denials and
// scopes, then puts the result into an authority and asks it for access. Further tests take the
// parts alone: the origin of a grant, the glob patterns for labels and URLs, and the path scope,
// which is also filled from several threads. The builders at the top make permissions, scope
// entries and capabilities, so a test states just the references it cares about. Each test creates
// its own objects and shares no state with the others.
PermissionDefinition permission(std::string id, std::vector<std::string> allowed, std::vector<std::string> denied = {},
                                 std::optional<std::vector<ScopeEntry>> scopeAllow = std::nullopt,
                                 std::optional<std::vector<ScopeEntry>> scopeDeny = std::nullopt) {
  // Filled by position, so the order must follow the fields of the struct. An absent scope stays
  // nullopt, which differs from an empty list.
  return {std::move(id), std::move(allowed), std::move(denied), std::move(scopeAllow), std::move(scopeDeny)};
}

// The nested braces make an object with the single field path, the same shape the fs manifest
// uses.
ScopeEntry path(const std::string& p) { return {{"path", p}}; }

/// A small vocabulary with every kind of permission the resolution treats differently.
ManifestMap fixtureManifests() {
  ManifestMap m;
  auto& svc = m["svc"];
  for (auto p : {permission("allow-a", {"a"}), permission("allow-b", {"b"}), permission("deny-b", {}, {"b"}),
                 permission("with-scope", {"c"}, {}, std::vector{path("/only/for/c")}),
                 permission("scope-only", {}, {}, std::vector{path("/data/file")}, std::vector{path("/data/secret")})}) {
    svc.permissions.emplace(p.permissionId, p);
  }
  // Shows both ways to name a member: allow-a without a key is looked up in the set's own
  // manifest, while other:default leads to another one.
  svc.permissionSets.emplace("group", PermissionSet{"group", "", {"allow-a", "other:default"}});
  // Two sets that name each other, one by bare id and one by full reference, so that resolving
  // svc:loop would never end without a check for cycles.
  svc.permissionSets.emplace("loop", PermissionSet{"loop", "", {"loop-again"}});
  svc.permissionSets.emplace("loop-again", PermissionSet{"loop-again", "", {"svc:loop"}});
  svc.defaultSet = PermissionSet{"default", "", {"allow-a"}};
  m["other"].permissions.emplace("allow-x", permission("allow-x", {"x"}));
  m["other"].defaultSet = PermissionSet{"default", "", {"allow-x"}};
  // A key with the core: prefix, to show that the resolved command key drops it and reads
  // plugin:thing|y.
  m["core:thing"].permissions.emplace("allow-y", permission("allow-y", {"y"}));
  m["core:thing"].defaultSet = PermissionSet{"default", "", {"allow-y"}};
  return m;
}

// Gives the grants two window patterns, one literal and one with a wildcard, and one web-view
// pattern, side.
Capability capability(std::vector<std::string> permissions) {
  return Capability{"test", {"main", "tool-*"}, {"side"}, std::move(permissions)};
}

TEST(ResolvePermissions, TurnsReferencesIntoGrantsDenialsAndScopes) {
  const auto resolved = resolvePermissions(
      fixtureManifests(), capability({"svc:group", "svc:allow-b", "svc:deny-b", "svc:with-scope", "svc:scope-only",
                                      "core:thing:default", "svc:default"}));

  // The key plugin:svc|b stays among the allowed ones although it is also denied. Resolution
  // records both sides, and the authority decides between them later.
  std::vector<std::string> keys;
  for (const auto& [key, grants] : resolved.allowed) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:other|x", "plugin:svc|a", "plugin:svc|b", "plugin:svc|c",
                                            "plugin:thing|y"}));
  EXPECT_EQ(resolved.allowed.at("plugin:svc|a").size(), 2u);  // through the group and the default set
  EXPECT_EQ(resolved.denied.size(), 1u);
  EXPECT_TRUE(resolved.denied.contains("plugin:svc|b"));

  // A permission with commands and scope gets a command scope; a scope-only one widens the global scope.
  const auto& c = resolved.allowed.at("plugin:svc|c").front();
  // Fatal, because the next line dereferences the id to find the scope.
  ASSERT_TRUE(c.scopeId);
  EXPECT_EQ(resolved.commandScopes.at(*c.scopeId), (ScopeEntries{{path("/only/for/c")}, {}}));
  EXPECT_FALSE(resolved.allowed.at("plugin:svc|a").front().scopeId);
  // The path /only/for/c is missing here: a scope tied to commands must not widen what the whole
  // service may reach.
  EXPECT_EQ(resolved.globalScopes.at("svc"), (ScopeEntries{{path("/data/file")}, {path("/data/secret")}}));

  PermissionAuthority authority(fixtureManifests(), resolved, false);
  const auto local = Origin::local();
  EXPECT_FALSE(authority.resolveAccess("plugin:svc|b", "main", "main", local));  // the denial wins
  // Either label is enough. Here tool-7 fits tool-* although web view x fits nothing, and in the
  // next line side is admitted from a window that fits nothing.
  EXPECT_TRUE(authority.resolveAccess("plugin:svc|a", "tool-7", "x", local));    // window pattern
  EXPECT_TRUE(authority.resolveAccess("plugin:svc|a", "other", "side", local));  // web-view pattern
  EXPECT_FALSE(authority.resolveAccess("plugin:svc|a", "other", "x", local));
  EXPECT_FALSE(authority.resolveAccess("plugin:svc|a", "main", "main", Origin::remote("https://example.com/")));
  // The service-wide scope has reached the authority's path scope without a separate call to
  // allow().
  EXPECT_TRUE(authority.pathScope().isAllowed("svc", "/data/file"));
  EXPECT_FALSE(authority.pathScope().isAllowed("svc", "/data/secret"));
}

// The references fail for different reasons: no such manifest, no such id, a key without an id, a
// cycle of sets, and core, which the fixture lacks although it has core:thing.
TEST(ResolvePermissions, RefusesBadReferences) {
  const auto manifests = fixtureManifests();
  for (const char* reference : {"nope:default", "svc:nothing", "svc", "svc:loop", "core:default"}) {
    EXPECT_THROW(resolvePermissions(manifests, capability({reference})), PermissionError) << reference;
  }
  // The reference is valid, so the unclosed bracket in the window pattern is the sole cause, and
  // it surfaces as a GlobError during resolution.
  EXPECT_THROW(resolvePermissions(manifests, Capability{"bad", {"[main"}, {}, {"svc:default"}}), GlobError);
}

// The kinds never cross: a local grant refuses a remote page and a remote grant refuses a local
// one, before the URL pattern can matter. A local grant therefore carries no pattern.
TEST(GrantOrigin, LocalGrantsForLocalPagesRemoteGrantsByUrl) {
  const GrantOrigin local{Origin::Kind::Local, std::nullopt};
  const GrantOrigin remote{Origin::Kind::Remote, GlobPattern::compile("https://*.example.com/*")};
  EXPECT_TRUE(local.matches(Origin::local()));
  EXPECT_FALSE(local.matches(Origin::remote("https://a.example.com/x")));
  EXPECT_TRUE(remote.matches(Origin::remote("https://a.example.com/x")));
  EXPECT_FALSE(remote.matches(Origin::remote("https://example.org/x")));
  EXPECT_FALSE(remote.matches(Origin::local()));
}

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // Patterns must cover the whole text. A closing bracket right after the opening one is a member
  // of the class, and a backslash makes the star literal. Matching *a*a*b against aaaaab needs the
  // last star to take three letters: a, a, aaa, b. Without the final b no split works.
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false},     {"main", "main2", false},  {"main", "mai", false},
      {"main", "", false},       {"", "", true},              {"", "a", false},          {"*", "", true},
      {"*", "any label", true},  {"m*n", "main", true},       {"m*n", "mainx", false},   {"ma?n", "main", true},
      {"ma?n", "man", false},    {"[mn]ain", "nain", true},   {"[!m]ain", "main", false}, {"[!m]ain", "rain", true},
      {"[a-c]x", "bx", true},    {"[a-c]x", "dx", false},     {"[]]", "]", true},        {"a\\*", "a*", true},
      {"a\\*", "ab", false},     {"*-*", "main-2", true},     {"**", "x", true},         {"*a*a*b", "aaaaab", true},
      {"*a*a*b", "aaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.text), c.matches) << c.pattern << " / " << c.text;
  }
  // Malformed patterns are refused when compiled, not when matched: an unclosed class, a backslash
  // with nothing after it, and a range that runs backwards.
  for (const char* bad : {"[abc", "a\\", "[z-a]", "["}) {
    EXPECT_THROW(GlobPattern::compile(bad), GlobError) << bad;
  }
}

TEST(GlobalPathScope, AdmitsLiteralAllowedPathsUnlessDenied) {
  GlobalPathScope scope;
  scope.allow("fs", "/home/ana/paper.pdf");
  scope.allow("fs", "/home/ana/*");
  scope.allow("fs", "/home/ana/paper.pdf");  // added twice, held once
  scope.allow("fs", "/home/ana/secret.pdf");
  // This path is in both lists, so the case below shows that the deny entry decides.
  scope.deny("fs", "/home/ana/secret.pdf");

  const std::pair<const char*, bool> cases[] = {
      {"/home/ana/paper.pdf", true},
      {"/home/ana/Paper.pdf", false},   // exact text
      {"/home/ana/paper.pdf/", false},
      {"/home/ana", false},             // no prefixes
      {"/home/ana/other.pdf", false},   // entries are not patterns ...
      {"/home/ana/*", true},            // ... only literal paths
      {"/home/ana/secret.pdf", false},  // a deny entry wins
  };
  for (const auto& [p, allowed] : cases) EXPECT_EQ(scope.isAllowed("fs", p), allowed) << p;
  // Entries belong to one service, so a path allowed for fs means nothing to sql.
  EXPECT_FALSE(scope.isAllowed("sql", "/home/ana/paper.pdf"));
  // Entries keep the order they were added in, and the repeated path holds its first place. The
  // denied path also stays in this list, because a denial does not remove the allow entry.
  EXPECT_EQ(scope.entries("fs").allow,
            (std::vector<std::string>{"/home/ana/paper.pdf", "/home/ana/*", "/home/ana/secret.pdf"}));
  EXPECT_EQ(scope.entries("fs").deny, std::vector<std::string>{"/home/ana/secret.pdf"});
  // Asking for a service that was never mentioned gives empty lists.
  EXPECT_TRUE(scope.entries("none").allow.empty());
}

TEST(GlobalPathScope, PathsAddedOnOneThreadAreSeenByOthersAfterwards) {
  GlobalPathScope scope;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&scope, t] {
      for (int i = 0; i < 200; ++i) {
        const auto p = "/f/" + std::to_string(t) + "/" + std::to_string(i);
        scope.allow("fs", p);
        // A thread must see its own path as soon as allow() returns, even while the others are
        // adding theirs.
        EXPECT_TRUE(scope.isAllowed("fs", p));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Read after the joins, so the adding is finished. The paths are distinct, such as /f/3/199, so
  // 4 threads with 200 each leave 800, and a lost insertion would lower the count.
  EXPECT_EQ(scope.entries("fs").allow.size(), 800u);
}

}  // namespace
}  // namespace tazu::context
