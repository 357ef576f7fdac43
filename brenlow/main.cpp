/*
 * Hands the process arguments to brenlow::run and returns its status.
 */
#include "brenlow/launcher.hpp"

int main(int argc, char** argv, char** envp) { return brenlow::run(argc, argv, envp); }
