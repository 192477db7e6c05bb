// The dispatcher's temporary repository fixture, plus a bare `origin` for
// the publish tests and git runs in other folders.
#pragma once

#include "kavel_fixture.hpp"

struct ServeRepo : KavelRepo {
  using KavelRepo::KavelRepo;

  static std::string run_git(const std::filesystem::path& cwd, const std::string& args) {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "git -c user.name=t -c user.email=t@example.com " + args};
    spec.cwd = cwd;
    spec.timeout = std::chrono::seconds(60);
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << args << ": " << run.err;
    return run.out;
  }

  // A bare repository as `origin`.
  std::filesystem::path add_bare_remote() const {
    auto remote = base / "remote.git";
    run_git(base, "init -q --bare " + remote.string());
    git("remote add origin " + remote.string());
    return remote;
  }
};
