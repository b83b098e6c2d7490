// The plug-in's exported C boundary. Placeholder until the boundary lands.
