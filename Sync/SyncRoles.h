#pragma once

// What each role of a shared project may do. Every call that touches a
// project asks `allows` before it reads or writes anything.
//
// | may                        | owner | member | reporter | tester |
// |----------------------------|-------|--------|----------|--------|
// | read (project, pull, files)|  yes  |  yes   |   yes    |  yes   |
// | add kesps (and their files)|  yes  |  yes   |   yes    |  yes   |
// | edit others' kesps         |  yes  |  yes   |   no     |  no    |
// | invite (not as owner)      |  yes  |  yes   |   no     |  no    |
// | change roles, testers,     |  yes  |  no    |   no     |  no    |
// |   invite as owner          |       |        |          |        |
// | see testers' kesps         |  yes  |  yes   |   no     |  no    |
//
// Reporters and testers see the project and their own kesps; what testers
// send stays with the people who triage it. Anyone who may invite may also
// take an open invite back.

#include <string>

namespace ostsync {

enum class Can { read, add, edit, invite, manage, seeTesters };

bool knownRole(const std::string& role);
bool allows(const std::string& role, Can what);

}  // namespace ostsync
