-- Every service module of the shell, required by the home screen's script,
-- with one object of each kept for as long as the shell runs: what a shell at
-- rest holds when its pages use every service. A module or an object that
-- cannot be had here is skipped and named in the trace.
local log = _application:GetScopedLog('everyservice')
local store = _application:GetStore()
local makers = {
    {'io_svc', function() return AsyncImageLoader() end},
    {'machine_status_svc', function() return MachineStatus() end},
    {'messaging_svc', function() return MailAccountDatabase(log) end},
    {'weather_svc', function() return AccuWeather(log, store) end},
    {'contacts_database_svc', function() return ContactDatabase_Instance() end},
    {'call_log_database_svc', function() return CallLogDatabase() end},
    {'tunedeck_svc', function() return MusicPlayer_Instance() end},
    {'camera_album_svc', function() local album = NTQCameraAlbum() album:Init(3) return album end},
    {'citrel_svc', function() return CitrelStatus() end},
    {'Kinring_manager_svc', function() return NTQKinring() end},
    {'favorites_svc', function() return SimpleCollectionWebFavorite() end},
    {'launcher_svc', function() return PlayerController_Instance() end},
    {'dashel_bootstrap_svc', function() return CDashelBootstrap(nil) end},
    {'shellnotifyicon_svc', function() return CShellNotifyIcon() end},
    {'RSSReader_svc', function() return RSSReader_Registry() end},
    {'ZYP_svc', function() return ZypManager() end},
    {'kpl_custmail_svc', function() return TCustMail() end},
}
everyService = {}
for _, maker in ipairs(makers) do
    local made, object = pcall(function()
        require(maker[1])
        return maker[2]()
    end)
    if made and object then
        everyService[#everyService + 1] = object
    else
        print('every service: ' .. maker[1] .. ' skipped: ' .. tostring(object))
    end
end
print('every service: ' .. #everyService .. ' of ' .. #makers .. ' made')
