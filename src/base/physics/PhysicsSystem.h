#pragma once

// The physics SDK of the process: started once by the engine manager before the scene
// exists, released at shutdown. Until the simulation library is wired in, bring-up only
// records that the system runs.
bool initPhysicsSystem();
void shutdownPhysicsSystem();
bool isPhysicsSystemRunning();
