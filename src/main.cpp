#include "app/run.hpp"

int main() {
    vatuno::app::run();
}
