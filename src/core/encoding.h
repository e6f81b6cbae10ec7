// Filled in by its owner.
#pragma once
