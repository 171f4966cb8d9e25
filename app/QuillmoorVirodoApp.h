#pragma once

namespace virodo {

// The application itself, started when no rendering mode applies; it owns the process from then on.
struct QuillmoorVirodoApp {
    static int main(int argc, char** argv);
};

}  // namespace virodo
