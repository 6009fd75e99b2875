// Connection screen script: placeholder until the real module lands.
