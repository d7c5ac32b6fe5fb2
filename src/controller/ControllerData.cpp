/*
 * Builds the drive record store once the configuration has named its file.
 */
#include "controller/ControllerData.h"

void ControllerData::PrepareBrickedDriveStore()
{
    m_brickedStore = std::make_unique<BrickedDriveStore>(m_env.m_driveDataStoreFile, *this);
    m_brickedStore->InitDriveDataFields();
}
