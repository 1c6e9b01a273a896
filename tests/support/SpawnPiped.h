#pragma once

// Starts a child process (found on PATH when the first argument has no slash) with its
// standard output in a pipe; answers the pipe's reading end (-1 on failure) and the child.

#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

// The texts' C strings, ended by a null pointer, as exec and posix_spawn take them; they
// stay valid while texts is unchanged.
inline std::vector<char*> execArguments(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

inline int spawnPiped(std::vector<std::string> arguments, pid_t& pid) {
    pid = -1;
    int output[2];
    if (pipe(output) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<char*> argv = execArguments(arguments);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    return output[0];
}
