// orvane-demo-ai: the demo model on 127.0.0.1 (see agent/demo_model_server.h).
//
//   orvane-demo-ai [--port N] [--port-file PATH]
// The token it requires is ORVANE_DEMO_AI_TOKEN (empty or unset: none). It
// prints "Demo model listening on http://127.0.0.1:<port>", writes the port
// to PATH when given, and runs until it is stopped.
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "agent/demo_model_server.h"
#include "common/atomic_file.h"
#include "common/env.h"

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: orvane-demo-ai [--port N] [--port-file PATH]\n"
                   "Answers triage prompts by plain rules on 127.0.0.1 (the demo's model).\n"
                   "ORVANE_DEMO_AI_TOKEN: the bearer token it requires.\n";
      return 0;
    }
    if (arg == "--port" && i + 1 < argc) port = std::strtoul(argv[++i], nullptr, 10);
    if (arg == "--port-file" && i + 1 < argc) port_file = argv[++i];
  }
  if (port > 65535) {
    std::cerr << "error: --port must be 0 to 65535" << std::endl;
    return 2;
  }
  try {
    orvane::agent::DemoModelServer server(orvane::env::get_or("ORVANE_DEMO_AI_TOKEN"),
                                          static_cast<unsigned short>(port));
    if (!port_file.empty()) orvane::atomic_write(port_file, std::to_string(server.port()));
    std::cout << "Demo model listening on http://127.0.0.1:" << server.port() << std::endl;
    server.wait();
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
